#include "DebugFormat.h"

#include <cstdio>

namespace qir {

namespace {
// The report types a line's text may carry after its line digit.
constexpr char kTypeLetters[] = "CDFNQRX";
}  // namespace

std::string ReplyBreakText(const TReplyBreaks& b, const TReplyLayout& layout) {
  char where[96];
  std::snprintf(where, sizeof where, "data byte %llu (%.3f S)",
                static_cast<unsigned long long>(b.at), b.seconds);
  std::string text = b.count == 1
                         ? std::string("Reply out of step at ") + where
                         : std::to_string(b.count) + " replies out of step, the first at " + where;
  text += ": " + std::to_string(b.size) + " bytes, ";
  if (b.size % 8 != 0)
    text += "not whole groups of four words; no text from " +
            std::string(b.count == 1 ? "it" : "those") +
            ", and a decode of the file is shifted from there.";
  else
    text += "not whole rounds through the " + std::to_string(layout.lineCount) +
            " lines; a decode of the file puts the lines out of turn from there.";
  return text;
}

std::string TrimDebugLine(const std::string& text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::vector<uint8_t> DebugFileHeader(const std::string& deviceName, uint16_t optionFlags,
                                     uint8_t lineCount, uint8_t line) {
  std::vector<uint8_t> h(deviceName.begin(), deviceName.end());
  h.push_back(static_cast<uint8_t>(optionFlags));
  h.push_back(static_cast<uint8_t>(optionFlags >> 8));
  h.push_back(lineCount);
  h.push_back(line);
  return h;
}

bool TDebugTextDecoder::Passes() const {
  if (allLines_) return true;
  if (LineBuffer.size() < 3) return false;
  if (LineBuffer[1] != static_cast<char>('1' + line_)) return false;
  for (const char* t = kTypeLetters; *t; ++t)
    if (LineBuffer[2] == *t) return true;
  return false;
}

}  // namespace qir
