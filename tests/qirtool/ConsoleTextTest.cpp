// Text from files and boxes as the console shows it: no control character
// reaches the terminal, and what is shown reads back to the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ConsoleText.h"

namespace {

using qir::tool::TLineFeeds;
using qir::tool::VisibleUtf8;
using qir::tool::VisibleWindows1252;

// What is shown, read back: \xNN to its byte, \\ to a backslash.
std::string ReadBack(const std::string& shown) {
  std::string bytes;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      bytes += shown[i];
    } else if (shown.at(i + 1) == '\\') {
      bytes += '\\';
      ++i;
    } else {
      EXPECT_EQ(shown.at(i + 1), 'x') << shown;
      bytes += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
      i += 3;
    }
  }
  return bytes;
}

// No byte a terminal takes for a control: C0, DEL, and no C1 character in
// UTF-8 (C2 80 to C2 9F); a line feed only where `feeds` keeps it.
void ExpectNoControl(const std::string& shown, TLineFeeds feeds) {
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto b = static_cast<uint8_t>(shown[i]);
    if (b == '\n' && feeds == TLineFeeds::Kept) continue;
    EXPECT_FALSE(b < 0x20 || b == 0x7F) << "byte " << i << " of " << shown;
    EXPECT_FALSE(b == 0xC2 && i + 1 < shown.size() && static_cast<uint8_t>(shown[i + 1]) < 0xA0)
        << "C1 at byte " << i << " of " << shown;
  }
}

struct Case {
  const char* what;
  std::string in, shown;
};

TEST(ConsoleText, Utf8ControlsAndStrayBytesAreShownAsBytes) {
  const Case cases[] = {
      {"plain text", "QIR-4L 1.21 [COM7]", "QIR-4L 1.21 [COM7]"},
      {"letters beyond ASCII", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x9E",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x9E"},
      {"clear screen", "\x1B[2J", "\\x1B[2J"},
      {"window title", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"forged line", "1.21\r\n[Yes/No] Yes", "1.21\\x0D\\x0A[Yes/No] Yes"},
      {"zero, tab, DEL", std::string("a\0b\tc\x7F", 6), "a\\x00b\\x09c\\x7F"},
      {"backslash", "C:\\x1B", "C:\\\\x1B"},
      {"C1 CSI as UTF-8",
       "\xC2\x9B"
       "2J",
       "\\xC2\\x9B2J"},
      {"no-break space is no control",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"stray CSI byte",
       "\x9B"
       "2J",
       "\\x9B2J"},
      {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"cut sequence at the end", "ok\xE2\x82", "ok\\xE2\\x82"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = VisibleUtf8(c.in);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(ReadBack(shown), c.in);
    ExpectNoControl(shown, TLineFeeds::Shown);
  }
}

TEST(ConsoleText, Windows1252ControlsAreShownAsBytes) {
  const Case cases[] = {
      {"plain text", "QIR-4L 1.20", "QIR-4L 1.20"},
      // The euro sign and e acute are characters of the code page.
      {"code page letters", "\x80 \xE9", "\xE2\x82\xAC \xC3\xA9"},
      {"undefined bytes, C1 on Windows", "\x81\x8D\x8F\x90\x9D", "\\x81\\x8D\\x8F\\x90\\x9D"},
      {"escape sequence", "\x1B[31mred", "\\x1B[31mred"},
      {"forged line", "1.20\r\nNew Version: X", "1.20\\x0D\\x0ANew Version: X"},
      {"backslash", "a\\b", "a\\\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = VisibleWindows1252(c.in);
    EXPECT_EQ(shown, c.shown);
    ExpectNoControl(shown, TLineFeeds::Shown);
  }
}

// What a box sends, as a terminal shows it: its line feeds end lines.
TEST(ConsoleText, LineFeedsKeptForWhatABoxSends) {
  const std::string from = "#L?@ QIR-4LINE\n\x1B[2J\n";
  EXPECT_EQ(VisibleWindows1252(from, TLineFeeds::Kept), "#L?@ QIR-4LINE\n\\x1B[2J\n");
  EXPECT_EQ(VisibleUtf8(from, TLineFeeds::Kept), "#L?@ QIR-4LINE\n\\x1B[2J\n");
  EXPECT_EQ(VisibleUtf8("\r\n", TLineFeeds::Kept), "\\x0D\n");
  ExpectNoControl(VisibleWindows1252(from, TLineFeeds::Kept), TLineFeeds::Kept);
}

// Every single byte, in both encodings: nothing a terminal obeys gets out.
TEST(ConsoleText, NoByteValueGetsThrough) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string one(1, static_cast<char>(b));
    ExpectNoControl(VisibleUtf8(one), TLineFeeds::Shown);
    ExpectNoControl(VisibleWindows1252(one), TLineFeeds::Shown);
    EXPECT_EQ(ReadBack(VisibleUtf8(one)), one);
  }
}

}  // namespace
