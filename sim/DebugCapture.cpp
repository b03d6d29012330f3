#include "DebugCapture.h"

#include <algorithm>

#include "BoxCommands.h"
#include "CallerIdFsk.h"
#include "Dtmf.h"
#include "LineListener.h"
#include "Streams.h"
#include "UnitDebugLogic.h"
#include "UnitDeflate.h"

namespace qir::sim {

namespace {

// A reply holds at most the whole rounds that fit in maxReply bytes and the
// box drops what it owes beyond that, so a fast stream is asked more often.
uint32_t PollMs(const TDebugCapture& c) {
  const uint64_t lines = static_cast<uint64_t>(std::max(c.debug.interleave ? c.lines : 1, 1));
  const uint64_t perSecond = uint64_t{c.debug.sampleRate} * 2 * lines;
  const uint64_t capacity = c.debug.maxReply / (8 * lines) * (8 * lines);
  const uint64_t fits = capacity * 1000 / std::max<uint64_t>(perSecond, 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(fits, 1, std::max<uint32_t>(c.pollMs, 1)));
}

// The calls' bursts played into the box's lines sample-exact, and heard by
// each line's receiver as the stream passes over them: the box reports a
// number in the reply after the one that finished its message, as it would
// report one it decoded while sending.
class TCallPlayer {
 public:
  TCallPlayer(const TDebugCapture& c, BoxDebug& box) : box_(box), rate_(c.debug.sampleRate) {
    // In start order, so a line's calls queue up one after the other.
    std::vector<TCallerBurst> calls = c.calls;
    std::stable_sort(calls.begin(), calls.end(),
                     [](const auto& a, const auto& b) { return a.ms < b.ms; });
    for (const TCallerBurst& call : calls) {
      if (call.line < 1 || call.line > c.lines) continue;
      bursts_.push_back({call.line, call.ms * rate_ / 1000,
                         call.dtmf
                             ? DtmfSignal(call.number + 'C', rate_)
                             : FskSignal(MdmfMessage(call.number), FskModulation::Bell202, rate_),
                         call.reported});
    }
    pushedTo_.assign(static_cast<size_t>(c.lines), 0);
    for (int line = 1; line <= c.lines; ++line) listeners_.emplace_back(rate_);
  }

  // Before a reply: the bursts that start within the next second go into
  // their lines' sound, after the silence up to their start.
  void Play() {
    for (Burst& b : bursts_) {
      if (b.pushed) continue;
      const uint64_t made = box_.LineSamples(b.line);
      if (b.start >= made + rate_) continue;
      uint64_t& pushed = pushedTo_[static_cast<size_t>(b.line - 1)];
      pushed = std::max(pushed, made);
      b.start = std::max(b.start, pushed);
      const std::vector<int16_t> silence(b.start - pushed, 0);
      box_.HearOn(b.line, silence.data(), silence.size(), rate_);
      box_.HearOn(b.line, b.sound.data(), b.sound.size(), rate_);
      pushed = b.start + b.sound.size();
      b.pushed = true;
    }
  }

  // After a reply: each line's receiver hears what its line played, and
  // what it decodes is the box's text.
  void Listen() {
    for (Burst& b : bursts_) {
      if (!b.pushed) continue;
      const uint64_t made = box_.LineSamples(b.line);
      if (b.heard == b.sound.size() || made <= b.start) continue;
      const size_t upTo = static_cast<size_t>(std::min<uint64_t>(made - b.start, b.sound.size()));
      LineListener& ears = listeners_[static_cast<size_t>(b.line - 1)];
      std::vector<std::string> numbers;
      ears.Hear(b.sound.data() + b.heard, upTo - b.heard, numbers);
      b.heard = upTo;
      for (const std::string& n : numbers)
        box_.QueueText(box::CallerReport(b.line, b.reported.empty() ? n : b.reported));
      if (b.heard == b.sound.size()) ears.Reset();  // the line falls silent
    }
  }

 private:
  struct Burst {
    int line;
    uint64_t start;  // the line's sample
    Samples sound;
    std::string reported;
    bool pushed = false;
    size_t heard = 0;  // samples its line's receiver has had
  };
  BoxDebug& box_;
  const uint32_t rate_;
  std::vector<Burst> bursts_;
  std::vector<uint64_t> pushedTo_;  // per line: the sample its sound so far ends at
  std::vector<LineListener> listeners_;
};

}  // namespace

uint64_t WriteDebugCapture(const std::string& path, const TDebugCapture& c) {
  // With calls or sound on the lines, the box reports only what they carry.
  DebugConfig debug = c.debug;
  if (!c.calls.empty() || !c.playbacks.empty()) debug.statusReports = false;
  BoxDebug box(debug, c.deviceName, c.lines);
  box.Start(0);
  const auto hs = HandshakeRequest(DebugAccessValue(c.deviceName));
  if (box.Receive(hs.data(), hs.size(), 0).empty()) return 0;
  auto file = TFileStream::Create(path);
  if (!file) return 0;
  TCallPlayer calls(c, box);
  uint64_t data = 0;
  {
    TDeflateWriter writer(*file, 1);
    const uint16_t flags = c.debug.interleave ? kOptionInterleave | kOptionBit0 : kOptionBit0;
    const auto header =
        DebugFileHeader(c.deviceName + '\0', flags, static_cast<uint8_t>(c.lines), 0);
    writer.Write(header.data(), static_cast<int32_t>(header.size()));
    const auto request = DataRequest(c.debug.streamId, 0);
    const uint32_t poll = PollMs(c);
    size_t played = 0;
    for (uint64_t now = poll; now <= c.ms; now += poll) {
      // A playback starts with the samples of the reply after its moment.
      for (; played < c.playbacks.size() && c.playbacks[played].ms < now; ++played)
        box.Hear(c.playbacks[played].sound.data(), c.playbacks[played].sound.size(),
                 c.debug.sampleRate);
      calls.Play();
      const auto reply = box.Receive(request.data(), request.size(), now);
      calls.Listen();
      writer.Write(reply.data(), static_cast<int32_t>(reply.size()));
      data += reply.size();
    }
  }
  return data;
}

}  // namespace qir::sim
