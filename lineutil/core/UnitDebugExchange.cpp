// The debug exchange's messages, the handshake and the preview's reading of
// a reply.
#include <cstdio>

#include "QirSettings.h"
#include "UnitDebugFile.h"
#include "UnitDebugLogic.h"
#include "qir/platform/Clock.h"

namespace qir {

namespace {

void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Get32(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

uint32_t DebugAccessValue(const std::string& deviceName) {
  const SharedSettings& s = Settings();
  uint32_t value = s.debugSeed;
  uint32_t weight = s.debugFirstWeight;
  for (unsigned char b : deviceName) {
    value += b * weight;
    weight *= s.debugFactor;
  }
  return value;
}

std::array<uint8_t, 6> HandshakeRequest(uint32_t accessValue) {
  std::array<uint8_t, 6> r{};
  Put16(r.data(), kHandshakeTag);
  Put32(r.data() + 2, accessValue);
  return r;
}

std::array<uint8_t, 7> DataRequest(uint32_t streamId, uint8_t line) {
  std::array<uint8_t, 7> r{};
  Put16(r.data(), kDataRequestTag);
  Put32(r.data() + 2, streamId);
  r[6] = line;
  return r;
}

std::optional<THandshakeReply> ParseHandshakeReply(const uint8_t* reply, int32_t size) {
  if (size < 11 || Get16(reply) != kHandshakeReplyTag || reply[6] == 0) return std::nullopt;
  THandshakeReply r;
  r.streamId = Get32(reply + 2);
  r.lineCount = reply[6];
  r.optionFlags =
      static_cast<uint16_t>((reply[9] ? kOptionBit0 : 0) | (reply[10] ? kOptionInterleave : 0));
  return r;
}

std::optional<THandshakeReply> DebugHandshake(TCDC& channel, const std::string& deviceName,
                                              TDebugHost& host) {
  channel.Purge();
  const auto request = HandshakeRequest(DebugAccessValue(deviceName));
  channel.Write(request.data(), static_cast<int32_t>(request.size()));
  platform::Clock().Sleep(kHandshakeWait);
  host.ProcessMessages();
  uint8_t reply[kHandshakeReplyMax] = {};
  const int32_t n = channel.Read(reply, kHandshakeReplyMax);
  return ParseHandshakeReply(reply, n);
}

// A last group of fewer than four words has no side value: it adds nothing
// to the average.
void PreviewOf(const uint8_t* reply, int32_t size, uint16_t optionFlags, uint8_t lineCount,
               uint8_t line, TDebugSession::TPreview& out) {
  out.trace.clear();
  out.average.clear();
  const size_t words = size > 0 ? static_cast<size_t>(size) / 2 : 0;
  TLineStats stats;
  for (size_t i = 0; i < words; ++i) {
    if (LineOfWord(i, optionFlags, lineCount, line) != line) continue;
    out.trace.push_back(SignedSample(WordAt(reply, i)));
    if (i % 4 != 0 || i + 4 > words) continue;
    const uint16_t side = SideValue(reply + 2 * i);
    if (GroupKind(side) != TGroupKind::Measurement) continue;
    stats.measurementSum += Measurement(side);
    ++stats.measurements;
  }
  if (const auto average = stats.MeasurementAverage()) out.average = std::to_string(*average);
}

}  // namespace qir
