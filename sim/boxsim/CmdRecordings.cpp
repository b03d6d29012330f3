// boxsim recordings DIR: the terminal's two test recordings, made afresh.
#include <filesystem>
#include <string>

#include "Boxsim.h"
#include "TestRecordings.h"

namespace qir::sim::boxsim {

int Recordings(Args& a) {
  if (a.words.size() != 1) return Fail("recordings takes one folder");
  std::error_code ec;
  std::filesystem::create_directories(a.words[0], ec);
  if (ec) return Fail("cannot make " + a.words[0] + ": " + ec.message());
  std::string error;
  if (!WriteTestRecordings(a.words[0], error)) return Fail(error);
  return 0;
}

}  // namespace qir::sim::boxsim
