#include <gtest/gtest.h>

#include "UnitCDC.h"

using qir::CreateChannel;
using qir::ParseDeviceEntry;

namespace {

TEST(ParseDeviceEntry, KindNameAndInstance) {
  struct Case {
    std::string entry;
    bool serial;
    std::string name;
    std::string instance;
  };
  const Case cases[] = {
      {"A1B2C3 [COM7]", true, "COM7", "A1B2C3"},
      {"A1B2C3 [COM12]", true, "COM12", "A1B2C3"},
      {"  A1B2C3&MI_00   [COM3]", true, "COM3", "A1B2C3&MI_00"},
      {"[COM3]", true, "COM3", ""},
      // Tabs and other control characters trim like blanks.
      {"\tA1B2C3\r [COM7]", true, "COM7", "A1B2C3"},
      // The first "[COM" decides; the last character is dropped whatever it is.
      {"X [COM7] [COM8]", true, "COM7] [COM8", "X"},
      {"X [COM", true, "CO", "X"},
      // USB: the whole entry, blanks and all; the instance is trimmed.
      {" USB-0403-6002-1 ", false, " USB-0403-6002-1 ", "USB-0403-6002-1"},
      {"A1B2C3 [com7]", false, "A1B2C3 [com7]", "A1B2C3 [com7]"},
      {"A1B2C3 COM7", false, "A1B2C3 COM7", "A1B2C3 COM7"},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("entry '" + c.entry + "'");
    auto d = ParseDeviceEntry(c.entry);
    EXPECT_EQ(d.serial, c.serial);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.instance, c.instance);
  }
}

TEST(CreateChannel, KindFollowsEntryAndStartsClosed) {
  auto serial = CreateChannel(ParseDeviceEntry("A1B2C3 [COM12]"));
  ASSERT_NE(serial, nullptr);
  EXPECT_TRUE(serial->IsCOMPort());
  EXPECT_FALSE(serial->IsOpen());
  auto usb = CreateChannel(ParseDeviceEntry("A1B2C3"));
  ASSERT_NE(usb, nullptr);
  EXPECT_FALSE(usb->IsCOMPort());
  EXPECT_FALSE(usb->IsOpen());
}

}  // namespace
