// The registry's stand-in on POSIX: a snapshot of the prefix's system.reg
// per registry object, writes that go to the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qir/platform/Error.h"
#include "qir/platform/Registry.h"
#include "qir/platform/linux/RegFile.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

namespace pf = qir::platform;
namespace fs = std::filesystem;

class RegistryBackEnd : public ::testing::Test {
 protected:
  void Write(const std::string& text) { std::ofstream(prefix_.RegPath()) << text; }
  TempPrefix prefix_;
  const std::string dir_ = prefix_.Path().string();
};

const char* const kArbiter = "\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter";

TEST_F(RegistryBackEnd, MissingFileIsEmptyRegistry) {
  auto reg = pf::OpenLocalMachine();
  EXPECT_EQ(reg->OpenKey("\\SYSTEM", pf::RegAccess::Read), nullptr);
  EXPECT_EQ(reg->OpenKey(kArbiter, pf::RegAccess::ReadWrite), nullptr);
  EXPECT_FALSE(fs::exists(dir_ + "/system.reg"));
}

TEST_F(RegistryBackEnd, ReadsSnapshotTakenAtCreation) {
  Write(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
      "\"\\\\Device\\\\USBSER000\"=\"COM7\"\n"
      "\"Exp\"=hex(2):43,00,4f,00,4d,00,38,00,00,00\n");
  auto reg = pf::OpenLocalMachine();
  Write("Windows Registry Editor Version 5.00\n");
  auto key = reg->OpenKey("hardware\\devicemap\\serialcomm", pf::RegAccess::Read);
  ASSERT_NE(key, nullptr);
  std::vector<std::string> names;
  EXPECT_TRUE(key->ValueNames(names));
  EXPECT_EQ(names, (std::vector<std::string>{"\\Device\\USBSER000", "Exp"}));
  pf::RegData d;
  EXPECT_EQ(key->ReadValue("\\DEVICE\\usbser000", d), pf::RegRead::Ok);
  EXPECT_EQ(d.type, pf::kRegSz);
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{'C', 'O', 'M', '7', 0}));
  EXPECT_EQ(key->ReadValue("Exp", d), pf::RegRead::Ok);
  EXPECT_EQ(d.type, pf::kRegExpandSz);
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{'C', 'O', 'M', '8', 0}));
  EXPECT_EQ(key->ReadValue("nothing", d), pf::RegRead::Missing);
  EXPECT_FALSE(key->WriteBinary("x", d.bytes.data(), 1));  // read-only open
  // A fresh object sees the change.
  EXPECT_EQ(pf::OpenLocalMachine()->OpenKey("HARDWARE\\DEVICEMAP\\SERIALCOMM", pf::RegAccess::Read),
            nullptr);
}

TEST_F(RegistryBackEnd, WriteBinaryGoesToFileAndSnapshot) {
  Write(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter]\n"
      "\"ComDB\"=hex:ff,ff,ff\n"
      "[HKEY_LOCAL_MACHINE\\Other]\n\"keep\"=\"me\"\n");
  auto reg = pf::OpenLocalMachine();
  auto key = reg->OpenKey(kArbiter, pf::RegAccess::ReadWrite);
  ASSERT_NE(key, nullptr);
  const uint8_t data[] = {0xff, 0xff, 0};
  ASSERT_TRUE(key->WriteBinary("ComDB", data, 3));
  pf::RegData d;
  ASSERT_EQ(key->ReadValue("ComDB", d), pf::RegRead::Ok);
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{0xff, 0xff, 0}));
  auto file = pf::ReadRegistryFile(dir_ + "/system.reg");
  EXPECT_EQ(file.GetValue(pf::LocalMachinePath(kArbiter), "ComDB")->bytes,
            (std::vector<uint8_t>{0xff, 0xff, 0}));
  EXPECT_EQ(pf::RegText(*file.GetValue("HKEY_LOCAL_MACHINE\\Other", "keep")), "me");
}

TEST_F(RegistryBackEnd, ReadWriteRefusedWithoutWriteBitsOrKey) {
  Write(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter]\n"
      "\"ComDB\"=hex:ff,ff,ff\n");
  EXPECT_EQ(pf::OpenLocalMachine()->OpenKey("\\SYSTEM\\Missing", pf::RegAccess::ReadWrite),
            nullptr);
  ::chmod((dir_ + "/system.reg").c_str(), 0444);
  auto reg = pf::OpenLocalMachine();
  EXPECT_EQ(reg->OpenKey(kArbiter, pf::RegAccess::ReadWrite), nullptr);
  EXPECT_EQ(pf::LastError().kind, pf::ErrorKind::AccessDenied);
  EXPECT_NE(reg->OpenKey(kArbiter, pf::RegAccess::Read), nullptr);
}

TEST_F(RegistryBackEnd, WriteToKeyDeletedSinceSnapshotFails) {
  Write(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter]\n"
      "\"ComDB\"=hex:ff\n");
  auto reg = pf::OpenLocalMachine();
  auto key = reg->OpenKey(kArbiter, pf::RegAccess::ReadWrite);
  ASSERT_NE(key, nullptr);
  Write("Windows Registry Editor Version 5.00\n");
  const uint8_t data[] = {0};
  EXPECT_FALSE(key->WriteBinary("ComDB", data, 1));
  EXPECT_EQ(pf::LastError().kind, pf::ErrorKind::NotFound);
  EXPECT_EQ(pf::ReadRegistryFile(dir_ + "/system.reg").FindKey(pf::LocalMachinePath(kArbiter)),
            nullptr);
}

// A registry object keeps the bytes its snapshot was read from: its keys
// not read yet still read them after a later open has read a changed file.
TEST_F(RegistryBackEnd, OlderObjectReadsItsOwnBytesAfterAChange) {
  const auto file = [](const char* port) {
    return std::string(
               "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
               "\"\\\\Device\\\\USBSER000\"=\"") +
           port + "\"\n";
  };
  Write(file("COM7"));
  auto older = pf::OpenLocalMachine();
  auto olderKey = older->OpenKey("HARDWARE\\DEVICEMAP\\SERIALCOMM", pf::RegAccess::Read);
  ASSERT_NE(olderKey, nullptr);
  Write(file("COM12"));
  auto newer =
      pf::OpenLocalMachine()->OpenKey("HARDWARE\\DEVICEMAP\\SERIALCOMM", pf::RegAccess::Read);
  ASSERT_NE(newer, nullptr);
  pf::RegData d;
  ASSERT_EQ(newer->ReadValue("\\Device\\USBSER000", d), pf::RegRead::Ok);
  EXPECT_EQ(pf::RegText(d), "COM12");
  ASSERT_EQ(olderKey->ReadValue("\\Device\\USBSER000", d), pf::RegRead::Ok);
  EXPECT_EQ(pf::RegText(d), "COM7");
}

std::string ComDbFile(const char* hexBytes) {
  return std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE") + kArbiter +
         "]\n\"ComDB\"=hex:" + hexBytes + "\n";
}

std::vector<uint8_t> ReadComDb() {
  auto key = pf::OpenLocalMachine()->OpenKey(kArbiter, pf::RegAccess::Read);
  pf::RegData d;
  if (!key || key->ReadValue("ComDB", d) != pf::RegRead::Ok) return {};
  return d.bytes;
}

// Each open must show the file as it is now, also when it was rewritten in
// place with the same size within one clock tick.
TEST_F(RegistryBackEnd, EveryOpenSeesTheFileAsItIsNow) {
  Write(ComDbFile("01,02"));
  EXPECT_EQ(ReadComDb(), (std::vector<uint8_t>{1, 2}));
  Write(ComDbFile("03,04"));
  EXPECT_EQ(ReadComDb(), (std::vector<uint8_t>{3, 4}));
  fs::remove(dir_ + "/system.reg");
  EXPECT_EQ(ReadComDb(), std::vector<uint8_t>{});
}

TEST_F(RegistryBackEnd, OpenAfterOwnWriteAndRestoreShowsRestoredBytes) {
  Write(ComDbFile("01,02"));
  {
    auto key = pf::OpenLocalMachine()->OpenKey(kArbiter, pf::RegAccess::ReadWrite);
    ASSERT_NE(key, nullptr);
    const uint8_t zero[] = {0, 0};
    ASSERT_TRUE(key->WriteBinary("ComDB", zero, sizeof zero));
  }
  // The original bytes again, with no open in between: the snapshot that
  // saw the write was parsed from these bytes but must not be reused.
  Write(ComDbFile("01,02"));
  EXPECT_EQ(ReadComDb(), (std::vector<uint8_t>{1, 2}));
}

}  // namespace
}  // namespace qir::test
