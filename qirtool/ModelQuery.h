// Asks a box its model ("#L?@") as the terminal's button does, at the
// terminal's rate, and waits a limited time for the answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qir::tool {

struct TModelAnswer {
  std::string model;  // the answer line after the query, in UTF-8
  int lines = 0;      // the line count the terminal recognises in it
  std::string error;  // why there is no answer; empty when there is one
};

// What a box sent after a command, read until `complete` says the answer
// is whole or `waitMs` has passed.
struct TAsked {
  std::string log;  // the terminal's log: what came, as received
  bool complete = false;
  std::string error;  // why the box did not open or could not be read
};
TAsked AskBox(const std::string& entry, std::string_view command, unsigned waitMs,
              const std::function<bool(const std::string& log)>& complete);

// The answer to the identify command ("@").
struct TIdentifyAnswer {
  std::string text;         // what came, in UTF-8
  bool recognised = false;  // it holds the identification marker
  std::string error;        // why nothing came; empty when something did
};
TIdentifyAnswer QueryIdentify(const std::string& entry, unsigned waitMs);

TModelAnswer QueryModel(const std::string& entry, unsigned waitMs);
// Every entry's answer, each box asked on a thread of its own at once, in
// the entries' order.
std::vector<TModelAnswer> QueryModels(const std::vector<std::string>& entries, unsigned waitMs);

}  // namespace qir::tool
