#include "UnitCDC.h"
#include "UnitCOM.h"
#include "qir/test/OpenWatch.h"
#include "qir/test/PrefixFixture.h"

using qir::test::PrefixFixture;

using qir::TCDC;
using qir::TCOMPort;
using qir::TStrings;

namespace {

struct ListCase {
  const char* fixture;  // nullptr: no registry file at all
  TStrings entries;
};

class ListComDevicesCase : public PrefixFixture, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListComDevicesCase, Entries) {
  if (GetParam().fixture) UseFixture(GetParam().fixture);
  TStrings list{"left over"};
  TCOMPort::ListComDevices(&list);
  EXPECT_EQ(list, GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ListComDevicesCase,
    ::testing::Values(
        // usbser in any case, expandable text, two instances on one port,
        // port without ")", and every kind of instance that must not show.
        ListCase{"typical.reg",
                 {"A1B2C3 [COM7]", "D4E5F6 [COM12]", "A1B2C3&MI_00 [COM7]", "NOCLOSE [COM5]"}},
        // Cut inside the last instance: what came before still lists.
        ListCase{"truncated.reg", {"A1B2C3 [COM7]", "D4E5F6 [COM12]", "A1B2C3&MI_00 [COM7]"}},
        ListCase{"serialcomm-wrong-type.reg", {"BOX4 [COM4]"}},
        ListCase{"instance-wrong-type.reg", {"FIRST [COM4]"}},
        ListCase{"serialcomm-not-usbser.reg", {}}, ListCase{"enum-only.reg", {}},
        ListCase{"no-keys.reg", {}}, ListCase{nullptr, {}}),
    [](const auto& info) {
      std::string n = info.param.fixture ? info.param.fixture : "no_file";
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

using DeviceList = PrefixFixture;

// Without a list to fill there is nothing to walk: the registry file is
// not even opened, as the listing after it is.
TEST_F(DeviceList, NullListIsLeftAlone) {
  UseFixture("typical.reg");
  qir::test::OpenWatch registry(RegPath());
  ASSERT_TRUE(registry.Watching());
  TCOMPort::ListComDevices(nullptr);
  TCDC::ListDevices(nullptr);
  EXPECT_FALSE(registry.Opened());
  TStrings list;
  TCOMPort::ListComDevices(&list);
  EXPECT_TRUE(registry.Opened());
  EXPECT_FALSE(list.empty());
}

TEST_F(DeviceList, ListDevicesPutsSerialEntriesFirstAndSeesChanges) {
  UseFixture("typical.reg");
  TStrings serial;
  TCOMPort::ListComDevices(&serial);
  TStrings all{"stale"};
  TCDC::ListDevices(&all);
  ASSERT_GE(all.size(), serial.size());
  EXPECT_TRUE(std::equal(serial.begin(), serial.end(), all.begin()));
  // Nothing is cached: the next call reads the file again.
  UseFixture("enum-only.reg");
  TCDC::ListDevices(&all);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& e) { return e.find("[COM") != std::string::npos; }),
            0);
}

}  // namespace
