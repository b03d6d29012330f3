// A private prefix for one test, holding a system.reg.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class TempPrefix : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qir-devlist-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("QIR_PREFIX", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QIR_PREFIX");
    std::filesystem::remove_all(dir_);
  }
  std::string RegPath() const { return dir_ + "/system.reg"; }
  void UseFixture(const std::string& name) {
    std::filesystem::copy_file(std::string(QIR_REG_FIXTURES) + "/" + name, RegPath(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::string dir_;
};
