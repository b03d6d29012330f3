// A console program's text in and out, UTF-8 on every system. On Windows a
// console is written in wide text, so it shows what was written whatever
// its code page; a file or a pipe gets the UTF-8 bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qir::platform {

// `stream` is stdout or stderr, or a file the program opened.
void WriteOut(std::FILE* stream, std::string_view text);

// Whether `stream` is a console or terminal, not a file or a pipe.
bool IsTerminal(std::FILE* stream);

// std::fprintf into WriteOut.
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void PrintOut(std::FILE* stream, const char* format, ...);

// The program's arguments, its own name first. On Windows they come from the
// wide command line (argc and argv are in the ANSI code page there); on POSIX
// they are argv as it is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// A Windows window program has no standard output of its own: this gives it
// the console of the prompt it was started from, unless its output already
// goes to a file or a pipe. Elsewhere standard output is always there.
void UseParentConsole();

}  // namespace qir::platform
