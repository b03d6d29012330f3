#include "BoxDebug.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "BoxCommands.h"
#include "UnitDebugLogic.h"

namespace qir::sim {

namespace {

using qir::kDataRequestTag;
using qir::kHandshakeTag;
constexpr size_t kHandshakeSize = 6;
constexpr size_t kRequestSize = 7;
constexpr uint64_t kStatusEveryMs = 1000;
constexpr int kMeasurementEvery = 16;  // groups
constexpr double kHumHz = 50.0;
constexpr int kHumLevel = 60;
constexpr uint32_t kHeardSeconds = 10;  // sound kept for lines nobody reads

uint16_t Get16(const uint8_t* at) { return qir::WordAt(at, 0); }
uint32_t Get32(const uint8_t* at) { return Get16(at) | static_cast<uint32_t>(Get16(at + 2)) << 16; }
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// What the box's decoder says about a line, by type letter.
struct Report {
  char type;
  const char* text;
};
constexpr Report kReports[] = {{'N', " idle"}, {'R', " ring"},  {'D', " dtmf 5"}, {'F', " fsk"},
                               {'C', nullptr}, {'Q', " quiet"}, {'X', " hang-up"}};

}  // namespace

BoxDebug::BoxDebug(DebugConfig config, std::string deviceName, int lines)
    : config_(std::move(config)), deviceName_(std::move(deviceName)), lines_(lines) {}

int BoxDebug::StreamLines() const { return config_.lineCount >= 0 ? config_.lineCount : lines_; }

void BoxDebug::Start(uint64_t now) {
  active_ = true;
  handshaken_ = false;
  pending_.clear();
  startedAt_ = lastReply_ = now;
  nextStatus_ = now + kStatusEveryMs;
  owedWords_ = 0;
  phase_.assign(static_cast<size_t>(std::max(StreamLines(), 1)), 0);
  heard_.assign(phase_.size(), {});
  heardPhase_.assign(phase_.size(), 0);
}

void BoxDebug::Hear(const int16_t* samples, size_t count, uint32_t rate) {
  for (int line = 1; line <= static_cast<int>(heard_.size()); ++line)
    HearOn(line, samples, count, rate);
}

void BoxDebug::HearOn(int line, const int16_t* samples, size_t count, uint32_t rate) {
  if (!active_ || rate == 0 || line < 1 || line > static_cast<int>(heard_.size())) return;
  auto& heard = heard_[static_cast<size_t>(line - 1)];
  uint64_t& phase = heardPhase_[static_cast<size_t>(line - 1)];
  // Every rate/sampleRate-th sample: enough to see a tone burst in a trace.
  for (size_t i = 0; i < count; ++i) {
    phase += config_.sampleRate;
    if (phase < rate) continue;
    phase -= rate;
    if (heard.size() >= size_t{kHeardSeconds} * config_.sampleRate) heard.pop_front();
    heard.push_back(samples[i]);
  }
}

uint64_t BoxDebug::LineSamples(int line) const {
  if (line < 1 || line > static_cast<int>(phase_.size())) return 0;
  return phase_[static_cast<size_t>(line - 1)];
}

void BoxDebug::Stop() {
  active_ = false;
  handshaken_ = false;
  pending_.clear();
}

void BoxDebug::QueueText(const std::string& line) {
  text_.insert(text_.end(), line.begin(), line.end());
  text_.push_back('\n');
}

std::vector<uint8_t> BoxDebug::Receive(const uint8_t* data, size_t size, uint64_t now) {
  std::vector<uint8_t> out;
  if (!active_ || RefusesWrites()) return out;
  pending_.insert(pending_.end(), data, data + size);
  size_t at = 0;
  while (pending_.size() - at >= 2) {
    const uint16_t tag = Get16(pending_.data() + at);
    const size_t need = tag == kHandshakeTag     ? kHandshakeSize
                        : tag == kDataRequestTag ? kRequestSize
                                                 : 1;
    if (need == 1) {  // not a message: step on to find the next one
      ++at;
      continue;
    }
    if (pending_.size() - at < need) break;
    std::vector<uint8_t> answer;
    if (tag == kHandshakeTag) {
      answer = Handshake(pending_.data() + at);
      lastReply_ = now;
    } else if (handshaken_ && Get32(pending_.data() + at + 2) == config_.streamId) {
      answer = Reply(pending_[at + 6], now);
      if (config_.keepSent) sent_.insert(sent_.end(), answer.begin(), answer.end());
    }
    out.insert(out.end(), answer.begin(), answer.end());
    at += need;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

std::vector<uint8_t> BoxDebug::Handshake(const uint8_t* message) {
  // A wrong access value gets no answer at all.
  if (Get32(message + 2) != qir::DebugAccessValue(deviceName_)) return {};
  handshaken_ = true;
  std::vector<uint8_t> r;
  Put16(r, qir::kHandshakeReplyTag);
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(config_.streamId >> (8 * i)));
  r.push_back(static_cast<uint8_t>(StreamLines()));
  r.push_back(1);  // bytes 7 and 8: the debug stream's format, 1.0
  r.push_back(0);
  r.push_back(config_.optionByte);
  r.push_back(config_.interleave);
  return r;
}

void BoxDebug::StatusText(uint64_t now) {
  while (now >= nextStatus_) {
    nextStatus_ += kStatusEveryMs;
    const unsigned n = statusCount_++;
    QueueText("QIR-" + std::to_string(lines_) + " up " +
              std::to_string((nextStatus_ - startedAt_) / 1000 - 1) + " s");
    const int line = static_cast<int>(n % static_cast<unsigned>(std::max(lines_, 1))) + 1;
    const Report& r = kReports[n % std::size(kReports)];
    if (!r.text) {
      if (config_.statusReports) QueueText(qir::box::CallerReport(line, qir::box::kTestNumber));
    } else QueueText(std::string("L") + static_cast<char>('0' + line) + r.type + r.text);
  }
}

uint16_t BoxDebug::NextSide(int line) {
  const uint64_t g = groups_++;
  if (!text_.empty()) {
    const char c = text_.front();
    text_.pop_front();
    return static_cast<uint16_t>(0x4000 | static_cast<unsigned char>(c));
  }
  if (g % kMeasurementEvery == 0) {
    noise_ ^= noise_ << 13, noise_ ^= noise_ >> 17, noise_ ^= noise_ << 5;
    return static_cast<uint16_t>(0x8000 | (1000 + 250 * line + (noise_ & 63)));
  }
  return 0;
}

uint16_t BoxDebug::Sample(int line) {
  const size_t l = static_cast<size_t>(line) % phase_.size();
  const double t = static_cast<double>(phase_[l]++) / config_.sampleRate;
  noise_ ^= noise_ << 13, noise_ ^= noise_ >> 17, noise_ ^= noise_ << 5;
  const int noise = static_cast<int>(noise_ % 33) - 16;
  const int hum =
      static_cast<int>(std::lround(kHumLevel * std::sin(2 * std::numbers::pi * kHumHz * t + line)));
  int sound = 0;
  if (l < heard_.size() && !heard_[l].empty()) {
    sound = heard_[l].front() / 16;  // 16-bit sound to the 12-bit sample
    heard_[l].pop_front();
  }
  return static_cast<uint16_t>(std::clamp(2048 + hum + noise + sound, 0, 4095));
}

std::vector<uint8_t> BoxDebug::Reply(uint8_t line, uint64_t now) {
  StatusText(now);
  const bool odd = FaultActive(DebugFault::Kind::OddReplies);
  const bool unplug = FaultActive(DebugFault::Kind::Unplug) && !unplugged_;
  unplugged_ = unplugged_ || unplug;
  unplugNow_ = unplug;
  const bool silent = FaultActive(DebugFault::Kind::Silent) || unplug;
  ++requests_;
  if (silent) return {};
  const bool interleaved = config_.interleave != 0;
  const int lines = std::max(StreamLines(), 1);
  // Whole rounds through the lines (a group each), so that a reader of the
  // file, which keeps no reply boundaries, turns through the lines as the
  // box did in every reply.
  const size_t round = 4 * static_cast<size_t>(interleaved ? lines : 1);
  const size_t maxWords = config_.maxReply / 2 / round * round;
  size_t words = maxWords;
  if (!config_.burst) {
    owedWords_ += static_cast<double>(now - lastReply_) * config_.sampleRate *
                  (interleaved ? lines : 1) / 1000.0;
    words = std::min(maxWords, static_cast<size_t>(owedWords_) / round * round);
    owedWords_ = std::min(owedWords_ - static_cast<double>(words), static_cast<double>(maxWords));
  }
  lastReply_ = now;
  std::vector<uint8_t> r;
  r.reserve(words * 2);
  for (size_t g = 0; g < words / 4; ++g) {
    const int owner = interleaved ? static_cast<int>(g % static_cast<size_t>(lines)) : line;
    const uint16_t side = NextSide(owner);
    for (int k = 0; k < 4; ++k) {
      const unsigned nibble = (side >> (12 - 4 * k)) & 0xF;
      Put16(r, static_cast<uint16_t>(nibble << 12 | Sample(owner)));
    }
  }
  if (odd && r.size() >= 3) r.resize(r.size() - 3);
  return r;
}

}  // namespace qir::sim
