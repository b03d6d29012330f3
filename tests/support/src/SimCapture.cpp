#include "qir/test/SimCapture.h"

#include "BoxDebug.h"
#include "Streams.h"
#include "UnitDebugLogic.h"
#include "UnitDeflate.h"

namespace qir::test {

uint64_t WriteSimCapture(const std::string& path, const TSimCapture& c) {
  sim::DebugConfig config;
  config.interleave = c.interleave ? 1 : 0;
  config.sampleRate = c.sampleRate;
  sim::BoxDebug box(config, c.deviceName, c.lines);
  box.Start(0);
  const auto hs = HandshakeRequest(DebugAccessValue(c.deviceName));
  if (box.Receive(hs.data(), hs.size(), 0).empty()) return 0;
  auto file = TFileStream::Create(path);
  if (!file) return 0;
  uint64_t data = 0;
  {
    TDeflateWriter writer(*file, 1);
    const auto header =
        DebugFileHeader(c.deviceName + '\0', c.interleave ? kOptionInterleave | kOptionBit0 : kOptionBit0,
                        static_cast<uint8_t>(c.lines), 0);
    writer.Write(header.data(), static_cast<int32_t>(header.size()));
    const auto request = DataRequest(config.streamId, 0);
    for (uint64_t now = c.pollMs; now <= c.ms; now += c.pollMs) {
      const auto reply = box.Receive(request.data(), request.size(), now);
      writer.Write(reply.data(), static_cast<int32_t>(reply.size()));
      data += reply.size();
    }
  }
  return data;
}

}  // namespace qir::test
