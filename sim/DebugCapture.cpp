#include "DebugCapture.h"

#include <algorithm>

#include "Streams.h"
#include "UnitDebugLogic.h"
#include "UnitDeflate.h"

namespace qir::sim {

namespace {

// A reply holds at most maxReply bytes and the box drops what it owes
// beyond that, so a fast stream is asked more often.
uint32_t PollMs(const TDebugCapture& c) {
  const uint64_t perSecond =
      uint64_t{c.debug.sampleRate} * 2 * static_cast<uint64_t>(c.debug.interleave ? c.lines : 1);
  const uint64_t fits = uint64_t{c.debug.maxReply} * 1000 / std::max<uint64_t>(perSecond, 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(fits, 1, std::max<uint32_t>(c.pollMs, 1)));
}

}  // namespace

uint64_t WriteDebugCapture(const std::string& path, const TDebugCapture& c) {
  BoxDebug box(c.debug, c.deviceName, c.lines);
  box.Start(0);
  const auto hs = HandshakeRequest(DebugAccessValue(c.deviceName));
  if (box.Receive(hs.data(), hs.size(), 0).empty()) return 0;
  auto file = TFileStream::Create(path);
  if (!file) return 0;
  uint64_t data = 0;
  {
    TDeflateWriter writer(*file, 1);
    const uint16_t flags = c.debug.interleave ? kOptionInterleave | kOptionBit0 : kOptionBit0;
    const auto header =
        DebugFileHeader(c.deviceName + '\0', flags, static_cast<uint8_t>(c.lines), 0);
    writer.Write(header.data(), static_cast<int32_t>(header.size()));
    const auto request = DataRequest(c.debug.streamId, 0);
    const uint32_t poll = PollMs(c);
    for (uint64_t now = poll; now <= c.ms; now += poll) {
      const auto reply = box.Receive(request.data(), request.size(), now);
      writer.Write(reply.data(), static_cast<int32_t>(reply.size()));
      data += reply.size();
    }
  }
  return data;
}

}  // namespace qir::sim
