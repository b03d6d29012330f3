#include "unitCRC.h"

namespace qir {

uint32_t CRCValue = 0;

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

const std::array<uint32_t, 256>& CRCTable() { return kTable; }

uint32_t CRCAddWordTo(uint32_t crc, uint32_t word) {
  uint32_t c = crc ^ word;
  for (int i = 0; i < 4; ++i) c = (c << 8) ^ kTable[c >> 24];
  return c;
}

uint32_t CRCAddWord(uint32_t word) {
  CRCValue = CRCAddWordTo(CRCValue, word);
  return CRCValue;
}

}  // namespace qir
