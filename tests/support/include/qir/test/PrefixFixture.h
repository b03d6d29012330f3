// A GoogleTest fixture that gives each test a fresh prefix (see TempPrefix).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "qir/test/TempDir.h"

namespace qir::test {

class PrefixFixture : public ::testing::Test {
 protected:
  void SetUp() override { prefix_.emplace(); }
  void TearDown() override { prefix_.reset(); }

  std::string RegPath() const { return prefix_->RegPath(); }
  // Copies tests/fixtures/reg/<name> in as the prefix's system.reg.
  void UseFixture(std::string_view name) const { prefix_->UseRegFixture(name); }

  std::optional<TempPrefix> prefix_;
};

}  // namespace qir::test
