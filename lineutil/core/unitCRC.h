// The update file's CRC: MSB-first CRC-32, polynomial 0x04C11DB7, fed one
// little-endian word at a time, most significant byte first.
#pragma once

#include <array>
#include <cstdint>

namespace qir {

// The one register every caller shares; set it before the first CRCAddWord.
extern uint32_t CRCValue;

// Adds the word's four bytes to CRCValue and returns the new value.
uint32_t CRCAddWord(uint32_t word);
// The same step on a register of the caller's, for callers on several threads.
uint32_t CRCAddWordTo(uint32_t crc, uint32_t word);

// The 256-entry table (also that of CRC-32/MPEG-2 and CRC-32/BZIP2).
const std::array<uint32_t, 256>& CRCTable();

}  // namespace qir
