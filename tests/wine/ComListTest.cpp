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

// A call without a list returns and leaves the registry as a walk needs it:
// the walk after it still lists every box.
TEST(ListComDevices, NullListIsLeftAlone) {
  if (!std::getenv("QIR_WINE_LIST_EXPECT"))
    GTEST_SKIP() << "no registry fixture: run through scripts/test-wine.sh";
  qir::TCOMPort::ListComDevices(nullptr);
  qir::TStrings list;
  qir::TCOMPort::ListComDevices(&list);
  EXPECT_EQ(list, qir::test::SplitBars(qir::test::Env("QIR_WINE_LIST_EXPECT")));
}
