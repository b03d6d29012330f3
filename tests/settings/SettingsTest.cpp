#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "BoxCommands.h"
#include "QirSettings.h"

namespace {

std::string WriteTemp(const std::string& text) {
  char name[] = "/tmp/qir-settings-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(name) << text;
  return name;
}

}  // namespace

TEST(Settings, FileOverridesOnlyWellFormedKnownKeys) {
  const qir::SharedSettings defaults = qir::DefaultSettings();
  std::string path = WriteTemp(
      "# comment\n"
      "identMarker = BOXMARK\n"
      "recordKeySeed=0x10\n"
      "recordKeyStep=42\n"
      "debugSeed=notanumber\n"
      "debugFactor=0x1FFFFFFFF\n"
      "unknownKey=7\n"
      "no equals sign here\n");
  qir::SharedSettings s = defaults;
  ASSERT_TRUE(qir::LoadSettingsFile(path, s));
  EXPECT_EQ(s.identMarker, "BOXMARK");
  EXPECT_EQ(s.recordKeySeed, 0x10u);
  EXPECT_EQ(s.recordKeyStep, 42u);
  // Malformed or out-of-range numbers keep the value they had.
  EXPECT_EQ(s.debugSeed, defaults.debugSeed);
  EXPECT_EQ(s.debugFactor, defaults.debugFactor);
  EXPECT_EQ(s.debugFirstWeight, defaults.debugFirstWeight);
  std::remove(path.c_str());
}

TEST(Settings, MissingFileChangesNothing) {
  qir::SharedSettings s = qir::DefaultSettings();
  EXPECT_FALSE(qir::LoadSettingsFile("/nonexistent/qir.ini", s));
  EXPECT_EQ(s.identMarker, qir::DefaultSettings().identMarker);
}

TEST(Settings, MarkerSurvivesTheReceiveFilter) {
  // The box's identify answer is recognised after the receive filter; a
  // marker with a character the filter drops could never match.
  const std::string marker = qir::DefaultSettings().identMarker;
  EXPECT_EQ(qir::box::FilterReceived(marker), marker);
}
