// Text that came from a file or a box, as qirtool prints it on the console:
// such text may hold control characters, and a terminal obeys them (it
// clears the screen, sets its title, or moves the cursor so that made-up
// lines appear). Every byte of such a character is printed as \xNN, the
// byte's value in two upper-case hexadecimal digits, and a backslash as \\;
// nothing else changes. What is printed thus reads back to the very bytes
// received, and a text without control characters or backslashes prints
// as it is.
//
// Control characters: C0 (0x00 to 0x1F), DEL (0x7F) and C1 (U+0080 to
// U+009F). In Windows-1252 text C1 is the five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D), which Windows maps to those
// controls; its other bytes 0x80 to 0x9F are characters such as the euro
// sign. In UTF-8 text C1 is the two bytes of each of those characters, and a
// byte that is not part of well-formed UTF-8 is shown the same way.
//
// Files that qirtool writes (a monitor log, CSV rows) get the text as it is;
// only the console gets it made visible.
#pragma once

#include <string>
#include <string_view>

namespace qir::tool {

enum class TLineFeeds {
  Shown,  // a line feed is \x0A too: for a text that is one line of what is printed
  Kept,   // a line feed ends the console's line: for what a box sends, as a terminal shows it
};

std::string VisibleUtf8(std::string_view text, TLineFeeds feeds = TLineFeeds::Shown);
// The text in UTF-8, as the windows show Windows-1252 text.
std::string VisibleWindows1252(std::string_view bytes, TLineFeeds feeds = TLineFeeds::Shown);

// The length of the well-formed UTF-8 sequence that `text` starts with (no
// overlong forms, surrogates or code points past U+10FFFF); 0 when there is
// none, or `text` is empty.
size_t Utf8SequenceLength(std::string_view text);

}  // namespace qir::tool
