// The serial device list read from the registry that scripts/test-wine.sh
// imported: present USB-serial boxes only, in the registry's order.
#include <gtest/gtest.h>

#include "UnitCOM.h"
#include "WineEnv.h"

TEST(ListComDevices, ListsThePresentUsbSerialBoxes) {
  if (!std::getenv("QIR_WINE_LIST_EXPECT"))
    GTEST_SKIP() << "no registry fixture: run through scripts/test-wine.sh";
  const auto expected = qir::test::SplitBars(qir::test::Env("QIR_WINE_LIST_EXPECT"));
  qir::TStrings list = {"left over from before"};
  qir::TCOMPort::ListComDevices(&list);
  EXPECT_EQ(list, expected);
}

TEST(ListComDevices, NullListIsLeftAlone) { qir::TCOMPort::ListComDevices(nullptr); }
