// Old names of the shared test helpers; each suite moves to qir/test/*.h.
#pragma once

#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace qirtest {
using qir::test::WaitFor;
// The old prefix handed out its path as text.
class TempPrefix : public qir::test::TempPrefix {
 public:
  std::string Path() const { return qir::test::TempPrefix::Path().string(); }
};
}  // namespace qirtest
