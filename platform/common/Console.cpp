#include "qir/platform/Console.h"

#include <cstdarg>

namespace qir::platform {

void PrintOut(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
    WriteOut(stream, text);
  }
  va_end(again);
}

}  // namespace qir::platform
