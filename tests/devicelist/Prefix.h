// A private prefix for one test, holding a system.reg.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "TestSupport.h"

class TempPrefix : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = std::make_unique<qirtest::TempPrefix>();
    dir_ = prefix_->Path();
  }
  void TearDown() override { prefix_.reset(); }
  std::string RegPath() const { return prefix_->RegPath(); }
  void UseFixture(const std::string& name) {
    std::filesystem::copy_file(std::string(QIR_REG_FIXTURES) + "/" + name, RegPath(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::unique_ptr<qirtest::TempPrefix> prefix_;
  std::string dir_;
};
