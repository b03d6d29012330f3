// Builds update files byte by byte for tests, with a CRC of its own (bit by
// bit, no table) so the reader is checked against an independent writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QirSettings.h"

namespace qir::test {

inline uint32_t BitCrcWord(uint32_t crc, uint32_t word) {
  crc ^= word;
  for (int i = 0; i < 32; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  return crc;
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

enum class Check { Proper, NoIncrement, FromOnes, Flipped };

// Appends the check word over the words of `body` (its size S - 4).
inline std::vector<uint8_t> Seal(std::vector<uint8_t> body, Check kind = Check::Proper) {
  uint32_t crc = kind == Check::FromOnes ? 0xFFFFFFFFu : 0;
  for (size_t at = 0; at + 4 <= body.size(); at += 4) {
    crc = BitCrcWord(crc, Le32(body, at));
    if (kind != Check::NoIncrement) ++crc;
  }
  if (kind == Check::Flipped) crc ^= 1;
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return body;
}

// The record key of the first record for a head of `recordsStart` bytes.
inline uint32_t FirstKey(const std::vector<uint8_t>& head, size_t recordsStart) {
  uint32_t crc = qir::Settings().recordKeySeed;
  for (size_t at = 0; at + 4 <= recordsStart; at += 4) crc = BitCrcWord(crc, Le32(head, at));
  return ~crc;
}

struct Record {
  std::vector<uint8_t> payload;
  uint16_t checksum = 0;
  size_t end = 0;  // file offset after the record
};

inline uint16_t Checksum(const std::vector<uint8_t>& p) {
  uint16_t s = 0;
  for (size_t i = 0; i + 1 < p.size(); i += 2)
    s = static_cast<uint16_t>(s + (p[i] | p[i + 1] << 8));
  return s;
}

struct Built {
  std::vector<uint8_t> bytes;
  std::vector<Record> records;  // every record a reader must yield
  size_t recordsStart = 0;
};

struct FileLayout {
  std::vector<uint8_t> head;                   // version bytes and zero byte, as stored
  std::vector<std::vector<uint8_t>> payloads;  // records in order
  size_t filler = 3;                           // bytes between the last record and the check word
  size_t minSize = 10000;                      // zero-length records pad up to here
  std::optional<int> tailLength;               // first filler byte unmasks to this length
  uint8_t unitPad = 0xA5;                      // bytes after a payload in its last unit
};

inline std::vector<uint8_t> Head(const std::string& version, bool terminated = true) {
  std::vector<uint8_t> h(version.begin(), version.end());
  if (terminated) h.push_back(0);
  return h;
}

inline Built Build(const FileLayout& layout, size_t recordsStart) {
  const qir::SharedSettings& s = qir::Settings();
  Built out;
  out.recordsStart = recordsStart;
  out.bytes = layout.head;
  uint32_t key = FirstKey(layout.head, recordsStart);
  auto put = [&](const std::vector<uint8_t>& p) {
    out.bytes.push_back(static_cast<uint8_t>(p.size() ^ (key & 0xFF)));
    key += s.recordKeyStep;
    out.bytes.insert(out.bytes.end(), p.begin(), p.end());
    for (size_t i = p.size(); i % 4 != 0; ++i) out.bytes.push_back(layout.unitPad);
    out.records.push_back({p, Checksum(p), out.bytes.size()});
  };
  // Empty records in front pad the file up to its minimum size, so the
  // records under test keep their place at the end.
  size_t body = layout.head.size() + layout.filler + 4;
  for (const auto& p : layout.payloads) body += 1 + (p.size() + 3) / 4 * 4;
  size_t pad = 0;
  while (body + pad < layout.minSize || (body + pad) % 4 != 0) ++pad;
  for (size_t i = 0; i < pad; ++i) put({});
  for (const auto& p : layout.payloads) put(p);
  for (size_t i = 0; i < layout.filler; ++i) out.bytes.push_back(0);
  if (layout.tailLength && layout.filler > 0)
    out.bytes[out.bytes.size() - layout.filler] =
        static_cast<uint8_t>(*layout.tailLength ^ (key & 0xFF));
  out.bytes = Seal(std::move(out.bytes));
  return out;
}

}  // namespace qir::test
