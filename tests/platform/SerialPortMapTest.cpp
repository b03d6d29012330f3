// The serial-port map read from the prefix's registry file: the text of each
// value in stored order, values of other types passed over, none without
// the key.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qir/platform/SerialPortMap.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

using Names = std::vector<std::string>;

TEST(SerialPortMap, NamesInStoredOrder) {
  struct Case {
    const char* name;
    const char* registry;  // nullptr: no registry file
    Names ports;
  };
  const Case cases[] = {
      {"no registry file", nullptr, {}},
      {"no such key", "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\VIDEO]\n\"x\"=\"COM1\"\n", {}},
      {"key without values", "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n", {}},
      {"text values in stored order, others passed over",
       "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
       "\"\\\\Device\\\\USBSER001\"=\"COM9\"\n"
       "\"\\\\Device\\\\Odd\"=dword:00000003\n"
       "\"Exp\"=hex(2):43,00,4f,00,4d,00,38,00,00,00\n"
       "\"\\\\Device\\\\Serial0\"=\"COM1\"\n"
       "\"Multi\"=hex(7):43,00,4f,00,4d,00,32,00,00,00,00,00\n",
       {"COM9", "COM8", "COM1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempPrefix prefix;
    if (c.registry)
      std::ofstream(prefix.RegPath()) << "Windows Registry Editor Version 5.00\n\n" << c.registry;
    EXPECT_EQ(platform::SerialPortMapNames(), c.ports);
  }
}

}  // namespace
}  // namespace qir::test
