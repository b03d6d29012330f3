// The box's answers as they reach the switcher and the terminal: arbitrary
// bytes cut into batches at arbitrary points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "BoxCommands.h"

namespace box = qir::box;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte chooses how to cut the rest into batches.
  size_t step = size ? 1 + data[0] % 17 : 1;
  std::string_view rest = size ? input.substr(1) : input;

  std::string buffer;
  std::string searchedWhole;  // the same buffer, searched from its start every time
  std::string whole;
  bool identified = false;
  for (size_t at = 0; at < rest.size(); at += step) {
    std::string_view batch = rest.substr(at, step);
    whole += batch;
    box::ReplyEvent e = box::ReceiveBatch(buffer, batch, "QIRtest");
    searchedWhole += box::FilterReceived(batch);
    if (box::TestReplyBuffer(searchedWhole, "QIRtest") != e || searchedWhole != buffer)
      std::abort();
    if (e != box::ReplyEvent::None && !buffer.empty()) std::abort();
    if (e == box::ReplyEvent::Identified) identified = true;
  }
  for (char c : buffer)
    if (!box::KeptByFilter(static_cast<uint8_t>(c))) std::abort();
  // Without protocol hits emptying the buffer, a marker that survives the
  // filter is seen however the batches fell.
  std::string kept = box::FilterReceived(whole);
  if (kept.find("Protocol:") == std::string::npos && kept.find("QIRtest") != std::string::npos &&
      !identified)
    std::abort();

  int lines = box::ModelLineCount(input);
  if (lines < 0 || lines > 9) std::abort();
  for (int line = 1; line <= box::kMaxLines; ++line) box::HasCallerReport(input, line);
  return 0;
}
