// What a terminal shows after a program's output: the few controls a
// console program rewrites its lines with (carriage return, line feed,
// cursor up, erase to the end of the line), applied to rows of text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qir::test {

class TerminalScreen {
 public:
  // Applies the bytes; any other escape sequence is kept as text, so a
  // test sees it.
  void Apply(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        ++row_;
        column_ = 0;  // the terminal's own line end (onlcr) or a program's
      } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        size_t n = 0;
        bool digits = false;
        while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
          n = n * 10 + static_cast<size_t>(bytes[j++] - '0');
          digits = true;
        }
        if (j < bytes.size() && bytes[j] == 'A') {
          const size_t up = digits ? n : 1;
          row_ = up > row_ ? 0 : row_ - up;
          i = j;
        } else if (j < bytes.size() && bytes[j] == 'K' && !digits) {
          Row().erase(std::min(column_, Row().size()));
          i = j;
        } else {
          Put(c);
        }
      } else {
        Put(c);
      }
    }
  }

  // The rows, trailing empty ones left out.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows = rows_;
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

 private:
  std::string& Row() {
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    return rows_[row_];
  }
  void Put(char c) {
    std::string& row = Row();
    if (row.size() <= column_) row.resize(column_ + 1, ' ');
    row[column_++] = c;
  }

  std::vector<std::string> rows_;
  size_t row_ = 0, column_ = 0;
};

}  // namespace qir::test
