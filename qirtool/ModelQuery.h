// Asks a box its model ("#L?@") as the terminal's button does, at the
// terminal's rate, and waits a limited time for the answer.
#pragma once

#include <string>
#include <vector>

namespace qir::tool {

struct TModelAnswer {
  std::string model;  // the answer line after the query, in UTF-8
  int lines = 0;      // the line count the terminal recognises in it
  std::string error;  // why there is no answer; empty when there is one
};

TModelAnswer QueryModel(const std::string& entry, unsigned waitMs);
// Every entry's answer, each box asked on a thread of its own at once, in
// the entries' order.
std::vector<TModelAnswer> QueryModels(const std::vector<std::string>& entries, unsigned waitMs);

}  // namespace qir::tool
