// Where the checked-in test fixtures are.
#pragma once

#include <string>
#include <string_view>

namespace qir::test {

// Full path of a file under tests/fixtures, e.g. FixturePath("reg/typical.reg").
std::string FixturePath(std::string_view relative);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace qir::test
