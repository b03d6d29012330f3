// boxsim's debug options and their lines in a box's config file.
#include <gtest/gtest.h>

#include "BoxDebugOptions.h"
#include "BoxSimConfig.h"

namespace {

using namespace qir::sim;

TEST(BoxDebugOptions, FaultTextsRoundTrip) {
  for (const char* text : {"no", "odd-replies=0", "silent=3", "refuse-writes=40", "unplug=7"}) {
    auto f = ParseDebugFault(text);
    ASSERT_TRUE(f) << text;
    EXPECT_EQ(DebugFaultText(*f), text);
  }
  for (const char* bad : {"", "silent", "silent=-1", "unplug=x", "deaf=1"})
    EXPECT_FALSE(ParseDebugFault(bad)) << bad;
}

struct OptionCase {
  const char* option;
  const char* value;
  bool ok;
};

TEST(BoxDebugOptions, ValuesInRangeOnly) {
  for (const OptionCase& c :
       {OptionCase{"--debug-stream-id", "0x12AB", true},
        OptionCase{"--debug-stream-id", "0x1G", false},
        OptionCase{"--debug-stream-id", "4294967296", false},
        OptionCase{"--debug-lines", "0", true}, OptionCase{"--debug-lines", "256", false},
        OptionCase{"--debug-interleave", "1", true}, OptionCase{"--debug-sample-rate", "0", false},
        OptionCase{"--debug-burst", "maybe", false}, OptionCase{"--debug-colour", "red", false}}) {
    DebugConfig config;
    std::string error;
    EXPECT_EQ(ApplyDebugOption(c.option, c.value, config, error), c.ok)
        << c.option << " " << c.value;
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

TEST(BoxDebugOptions, ConfigFileKeepsTheDebugSettings) {
  BoxConfig config;
  config.debug.streamId = 0xA5A5A5A5u;
  config.debug.lineCount = 0;
  config.debug.optionByte = 0;
  config.debug.interleave = 3;
  config.debug.sampleRate = 16000;
  config.debug.burst = true;
  config.debug.fault = {DebugFault::Kind::Unplug, 12};
  BoxConfig back;
  bool usb = false;
  ASSERT_TRUE(ParseConfigText(ConfigText(config, true), back, usb));
  EXPECT_EQ(back.debug.streamId, config.debug.streamId);
  EXPECT_EQ(back.debug.lineCount, 0);
  EXPECT_EQ(back.debug.optionByte, 0);
  EXPECT_EQ(back.debug.interleave, 3);
  EXPECT_EQ(back.debug.sampleRate, 16000u);
  EXPECT_TRUE(back.debug.burst);
  EXPECT_EQ(DebugFaultText(back.debug.fault), "unplug=12");
}

}  // namespace
