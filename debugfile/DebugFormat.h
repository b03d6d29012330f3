// The debug stream and file as the box lays them out: sample words, groups
// of four words and their side values, the lines' rotation, the rule that
// replies follow, the file's header, and the decoder of the box's text.
// Shared by the capture (lineutil's core) and the file's readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qir {

// Option flags: bit 0 from reply byte 9, bit 2 (line interleave) from byte 10.
inline constexpr uint16_t kOptionBit0 = 0x0001;
inline constexpr uint16_t kOptionInterleave = 0x0004;

// ---- Reply layout ----------------------------------------------------------

inline uint16_t WordAt(const uint8_t* reply, size_t word) {
  return static_cast<uint16_t>(reply[2 * word] | reply[2 * word + 1] << 8);
}
// The signed sample of a word: its low 12 bits less the zero level 2048.
inline int SignedSample(uint16_t word) { return (word & 0x0FFF) - 2048; }

// The side value of the group of four words at `group` (8 bytes): the top
// nibbles, first word highest.
inline uint16_t SideValue(const uint8_t* group) {
  return static_cast<uint16_t>((group[1] & 0xF0) << 8 | (group[3] & 0xF0) << 4 | (group[5] & 0xF0) |
                               (group[7] & 0xF0) >> 4);
}

enum class TGroupKind { None, Text, Measurement };
inline TGroupKind GroupKind(uint16_t side) {
  switch (side >> 14) {
    case 1: return TGroupKind::Text;
    case 2: return TGroupKind::Measurement;
    default: return TGroupKind::None;
  }
}
// A text group's character, 0 when it carries none.
inline char TextChar(uint16_t side) {
  const unsigned code = side & 0x0FFF;
  return code >= 1 && code <= 127 ? static_cast<char>(code) : '\0';
}
inline uint16_t Measurement(uint16_t side) { return side & 0x3FFF; }

// The line word i of a reply belongs to.
inline unsigned LineOfWord(size_t word, uint16_t optionFlags, uint8_t lineCount, uint8_t selected) {
  if (!(optionFlags & kOptionInterleave) || lineCount == 0) return selected;
  return static_cast<unsigned>((word / 4) % lineCount);
}

// Removes codes 0 to 32 at both ends.
std::string TrimDebugLine(const std::string& text);

// The file header: the name as given (with its final 0), option flags,
// line count, selected line.
std::vector<uint8_t> DebugFileHeader(const std::string& deviceName, uint16_t optionFlags,
                                     uint8_t lineCount, uint8_t line);

// ---- Replies ----------------------------------------------------------------
//
// A reply is what the box sends for one data request. Its groups of four
// words, and with interleaved lines their rotation through the lines, count
// from its first byte. A USB read is one transfer, so one reply. A serial
// read returns what has arrived: the capture thread reads on, a pause
// between reads, while the bytes so far end inside a group (interleaved:
// inside a round through the lines), until a read finds the line quiet; a
// cut between whole rounds changes nothing, so what it gathered counts as
// one reply (TReplyLayout::Whole).
//
// The file keeps no reply boundaries, so its readers (qirtool decode, the
// viewer's index) count groups and rounds from the first data byte. That is
// the rotation of every reply as long as each one holds whole groups, and
// with interleaved lines whole rounds (a multiple of 8 x line count bytes):
// a box must send such replies. A reply that breaks this gives no text (when
// not whole groups) and puts the file's readers out of step from there; the
// capture thread sees every reply and keeps where that happened
// (TReplyBreaks), which the window and qirtool capture tell the user.

// How the replies of a stream are laid out, from the handshake.
struct TReplyLayout {
  uint16_t optionFlags = 0;
  uint8_t lineCount = 1;
  bool Interleaved() const { return (optionFlags & kOptionInterleave) && lineCount > 1; }
  // Bytes of one round: a group, or with interleaved lines a group per line.
  size_t Round() const { return 8 * size_t{Interleaved() ? lineCount : uint8_t{1}}; }
  bool Whole(size_t replyBytes) const { return replyBytes % Round() == 0; }
};

// Replies that broke the rule above.
struct TReplyBreaks {
  uint64_t count = 0;
  // The first of them: data bytes before it (after the file header), the
  // seconds since the capture started, and its length.
  uint64_t at = 0;
  double seconds = 0;
  uint64_t size = 0;
};

// What the capture says about such replies: where the first of them was,
// what it broke and how many there were.
std::string ReplyBreakText(const TReplyBreaks& breaks, const TReplyLayout& layout);

// ---- Text decoding ---------------------------------------------------------

// Assembles the box's text lines from data replies; a line may span
// replies. Each reply is decoded on its own, its groups counted from its
// first byte; one whose length is not whole groups gives no text, and the
// next one starts afresh.
class TDebugTextDecoder {
 public:
  // `allLines`: every line passes (administrator mode); otherwise only the
  // selected line's reports of the seven type letters.
  TDebugTextDecoder(uint8_t line, bool allLines) : line_(line), allLines_(allLines) {}

  // Reads the reply's groups in place. sink(trimmed line, byte offset in
  // the reply just after the line feed's group) for each line that passes.
  template <class Sink>
  void Decode(const uint8_t* reply, int32_t size, Sink&& sink) {
    if (size <= 0 || size % 8 != 0) return;
    for (int32_t at = 0; at < size; at += 8) Group(reply + at, at + 8, sink);
  }

  // The line being assembled, carried from one reply to the next.
  std::string LineBuffer;

 private:
  template <class Sink>
  void Group(const uint8_t* group, int32_t end, Sink& sink) {
    const uint16_t side = SideValue(group);
    if (GroupKind(side) != TGroupKind::Text) return;
    const char c = TextChar(side);
    if (c == '\0') return;
    LineBuffer.push_back(c);
    if (c != '\n') return;
    if (Passes()) sink(TrimDebugLine(LineBuffer), end);
    LineBuffer.clear();
  }
  bool Passes() const;
  uint8_t line_;
  bool allLines_;
};

}  // namespace qir
