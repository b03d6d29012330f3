// Reading a debug file back: the raw deflate stream inflated piece by piece,
// its header, and the analysis that qirtool decode prints (text lines,
// per-line sample statistics, measurement averages, CSV rows, a WAV file).
// Shared by qirtool decode and the viewer, qirview.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DebugFormat.h"

namespace qir {

struct TDebugFileHeader {
  std::string deviceName;  // without its final 0
  uint16_t optionFlags = 0;
  uint8_t lineCount = 0;
  uint8_t line = 0;  // 0-based
};

enum class TFileEnd {
  Complete,      // the stream's final block was reached
  NoFinalBlock,  // the file ends inside the stream (capture not finished)
  Damaged,       // the bytes are no deflate stream from some point on
  NoHeader,      // the content ends before the header does
  Unreadable,    // the file cannot be read
};

struct TReadResult {
  TFileEnd end = TFileEnd::Complete;
  std::string message;  // what the console says about the end; empty when Complete
  uint64_t dataBytes = 0;
};

class TDebugFileVisitor {
 public:
  virtual ~TDebugFileVisitor() = default;
  virtual void Header(const TDebugFileHeader& header) = 0;
  // The data after the header, in pieces of any size.
  virtual void Data(const uint8_t* bytes, size_t size) = 0;
};

// What the console and the viewer say about each way a file can end.
std::string CannotReadMessage(const std::string& path, const std::string& reason);
std::string CutShortMessage();
std::string NoHeaderMessage();
std::string NoNameMessage();
// A header that no capture writes: no lines, or a selected line that is
// not one of them.
std::string DamagedHeaderMessage(const TDebugFileHeader& header);
// `why`: zlib's text, or null.
std::string DamagedMessage(uint64_t atByte, const char* why);

// Splits the inflated content, fed in pieces of any size, into the header
// and the data after it.
class TDebugHeaderSplitter {
 public:
  explicit TDebugHeaderSplitter(TDebugFileVisitor& v) : visitor_(v) {}
  // False when the start is no header, or a damaged one: Refusal() says
  // which. The visitor hears only of a sound header.
  bool Feed(const uint8_t* bytes, size_t size);
  bool Done() const { return done_; }
  const std::string& Refusal() const { return refusal_; }
  uint64_t DataBytes() const { return data_; }
  // Bytes of the header, once Done.
  size_t HeaderSize() const { return headerSize_; }

 private:
  TDebugFileVisitor& visitor_;
  std::vector<uint8_t> head_;
  std::string refusal_;
  bool done_ = false;
  uint64_t data_ = 0;
  size_t headerSize_ = 0;
};

TReadResult ReadDebugFile(const std::string& path, TDebugFileVisitor& visitor);
TReadResult ReadDebugBytes(const uint8_t* bytes, size_t size, TDebugFileVisitor& visitor);

// Hands fn each whole group of four words (8 bytes) of data that comes in
// pieces of any size; a group cut between pieces waits in `carry`.
template <class Fn>
void ForEachGroup(std::vector<uint8_t>& carry, const uint8_t* bytes, size_t size, Fn&& fn) {
  size_t at = 0;
  if (!carry.empty()) {
    const size_t take = std::min(size, 8 - carry.size());
    carry.insert(carry.end(), bytes, bytes + take);
    at = take;
    if (carry.size() < 8) return;
    fn(carry.data());
    carry.clear();
  }
  for (; at + 8 <= size; at += 8) fn(bytes + at);
  carry.assign(bytes + at, bytes + size);
}

struct TLineStats {
  uint64_t samples = 0;
  int min = 0;
  int max = 0;
  int64_t sum = 0;
  double sumSquares = 0;
  uint64_t measurements = 0;
  uint64_t measurementSum = 0;
  // The measurements' average as the box's preview takes it: the 64-bit
  // sum divided by the count; none without measurements.
  std::optional<uint64_t> MeasurementAverage() const {
    if (!measurements) return std::nullopt;
    return measurementSum / measurements;
  }
};

struct TGroupRow {
  uint64_t wordOffset;
  unsigned line;  // 0-based
  std::array<int, 4> samples;
  TGroupKind kind;
  unsigned value;  // character code, measurement, or the side value
};

// The data as the box's groups of four words, counted from the first data
// byte, and interleaved lines turned through over the whole file: a file
// keeps no reply boundaries, so this is the box's own layout while every
// reply holds whole groups, and interleaved whole rounds through the lines,
// as a box must send them (DebugFormat.h, "Replies"); the capture tells
// where a reply broke that.
class TDebugAnalysis : public TDebugFileVisitor {
 public:
  struct TTextLine {
    uint64_t endWord;  // word offset just after the line feed's group
    std::string text;
  };

  void Header(const TDebugFileHeader& header) override;
  void Data(const uint8_t* bytes, size_t size) override;

  TDebugFileHeader header;
  bool haveHeader = false;
  std::vector<TTextLine> lines;
  std::vector<TLineStats> stats;  // one per line of the header
  // Groups so far; set it after Header to analyse a span that starts at
  // that group of the file.
  uint64_t groups = 0;
  // Called for every group, when set.
  std::function<void(const TGroupRow&)> onGroup;
  // Called with each sample of a line, when set.
  std::function<void(unsigned line, int sample)> onSample;

 private:
  void Group(const uint8_t* group);
  std::vector<uint8_t> carry_;
  TDebugTextDecoder decoder_{0, true};
};

}  // namespace qir
