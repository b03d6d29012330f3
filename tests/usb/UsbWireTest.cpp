// The device folder format shared by the simulator and our libusbK.
#include <gtest/gtest.h>

#include "UsbWire.h"

namespace {

using namespace qir::sim::usbwire;

TEST(UsbWireTest, DescriptorSurvivesTheFile) {
  Descriptor d;
  d.vid = 0x1234;
  d.pid = 0xABCD;
  d.instanceId = "5&1A2B3C&0&2";
  d.driverId = 2;
  d.socket = "qir-usb-1-1-1";
  d.tcpPort = 40123;
  d.interfaces = {Interface{{Pipe{kInterrupt, 0x83, 16}}},
                  Interface{{Pipe{kBulk, 0x81, 512}, Pipe{kBulk, 0x02, 64}}}, Interface{}};
  Descriptor back;
  ASSERT_TRUE(ParseDescriptor(FormatDescriptor(d), back));
  EXPECT_EQ(back.vid, d.vid);
  EXPECT_EQ(back.pid, d.pid);
  EXPECT_EQ(back.instanceId, d.instanceId);
  EXPECT_EQ(back.driverId, d.driverId);
  EXPECT_EQ(back.socket, d.socket);
  EXPECT_EQ(back.tcpPort, d.tcpPort);
  ASSERT_EQ(back.interfaces.size(), 3u);
  ASSERT_EQ(back.interfaces[1].pipes.size(), 2u);
  EXPECT_EQ(back.interfaces[1].pipes[0].type, kBulk);
  EXPECT_EQ(back.interfaces[1].pipes[0].id, 0x81);
  EXPECT_EQ(back.interfaces[1].pipes[0].maxPacket, 512);
  EXPECT_EQ(back.interfaces[0].pipes[0].type, kInterrupt);
  EXPECT_TRUE(back.interfaces[2].pipes.empty());
}

TEST(UsbWireTest, BrokenDescriptorsAreRejected) {
  const std::string good = "Vid=0403\nPid=6002\nInstanceID=A\nSocket=s\n";
  Descriptor d;
  ASSERT_TRUE(ParseDescriptor(good, d));
  EXPECT_EQ(d.tcpPort, 0);  // the loopback port is optional
  for (const char* bad : {
           "Pid=6002\nInstanceID=A\nSocket=s\n",                         // no Vid
           "Vid=0403\nPid=6002\nSocket=s\n",                             // no InstanceID
           "Vid=0403\nPid=6002\nInstanceID=A\n",                         // no socket
           "Vid=10000\nPid=6002\nInstanceID=A\nSocket=s\n",              // Vid too big
           "Vid=04G3\nPid=6002\nInstanceID=A\nSocket=s\n",               // not hex
           "Vid=0403\nPid=6002\nInstanceID=A\nSocket=s\nInterface=1\n",  // skipped number
           "Vid=0403\nPid=6002\nInstanceID=A\nSocket=s\nInterface=0 bulk:100\n",
           "Vid=0403\nPid=6002\nInstanceID=A\nSocket=s\nInterface=0 stream:81\n",
           "Vid=0403\nPid=6002\nInstanceID=A\nSocket=s\ngarbage\n",
           "Vid=0403\nPid=6002\nInstanceID=A\nSocket=s\nTcp=0\n",
           "Vid=0403\nPid=6002\nInstanceID=A\nSocket=s\nTcp=65536\n",
           "Vid=0403\nPid=6002\nInstanceID=A\nSocket=s\nTcp=port\n",
       })
    EXPECT_FALSE(ParseDescriptor(bad, d)) << bad;
}

TEST(UsbWireTest, FolderNamesKeepInstancesApart) {
  EXPECT_EQ(FolderName("A1B2C3"), "A1B2C3");
  EXPECT_EQ(FolderName("5&1A2B&0"), "5&1A2B&0");
  EXPECT_EQ(FolderName("a/b"), "a%2Fb");
  EXPECT_EQ(FolderName("..x"), "%2E.x");
  EXPECT_EQ(FolderName("a b\\c"), "a%20b%5Cc");
  EXPECT_NE(FolderName("a%2Fb"), FolderName("a/b"));
  EXPECT_EQ(FolderName(""), "%");
}

TEST(UsbWireTest, ControlLogReadsBackWhatWasWritten) {
  ControlRecord a{{0x21, 0x22, 0x03, 0, 0, 0, 0, 0}, {}};
  ControlRecord b{{0x21, 0x20, 0, 0, 0, 0, 7, 0}, {0x15, 0xCD, 0x5B, 0x07, 0, 0, 8}};
  std::string text = FormatControlRecord(a) + "not a record\n" + FormatControlRecord(b) +
                     "21 20 00 |\n";  // short setup: dropped
  auto back = ParseControlLog(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(back[0].setup, back[0].setup + 8),
            std::vector<uint8_t>(a.setup, a.setup + 8));
  EXPECT_TRUE(back[0].data.empty());
  EXPECT_EQ(back[1].data, b.data);
}

}  // namespace
