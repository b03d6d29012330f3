// Received bytes as the ANSI code page of a Western Windows machine shows
// them (Windows-1252), on every system alike, so the terminal's log looks the
// same on Windows and on Linux whatever the local code page is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qir {

// The character a byte stands for. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of
// the same value, as Windows maps them.
char16_t Windows1252Char(uint8_t byte);

// The byte that stands for a character when text goes to the box; "?" for
// a character the code page lacks, as the system's conversion gives it.
char Windows1252Byte(char16_t character);

// One UTF-16 unit per byte (every character of the code page is in the BMP).
std::u16string DecodeWindows1252(std::string_view bytes);

// The same characters as UTF-8, for a console or a file.
std::string Windows1252ToUtf8(std::string_view bytes);

}  // namespace qir
