// The Win32 registry back-end against the system's own registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RegistryFixture.h"
#include "qir/platform/Registry.h"

namespace pf = qir::platform;
using qirtest::ScratchKey;

namespace {

std::string ScratchPath(const char* what) {
  return std::string("SOFTWARE\\QirWineTest\\") + what + "-" + std::to_string(GetCurrentProcessId());
}

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

}  // namespace

TEST(Win32Registry, OpensExistingKeysByAnyCaseWithOrWithoutLeadingBackslash) {
  ScratchKey key(ScratchPath("Open"));
  ASSERT_TRUE(key.ok());
  auto reg = pf::OpenLocalMachine();
  std::string lower = key.path();
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string& p : {key.path(), "\\" + key.path(), lower}) {
    SCOPED_TRACE(p);
    EXPECT_NE(reg->OpenKey(p, pf::RegAccess::Read), nullptr);
    EXPECT_NE(reg->OpenKey(p, pf::RegAccess::ReadWrite), nullptr);
  }
}

TEST(Win32Registry, NeverCreatesAMissingKey) {
  const std::string path = ScratchPath("Missing");
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
  auto reg = pf::OpenLocalMachine();
  EXPECT_EQ(reg->OpenKey(path, pf::RegAccess::Read), nullptr);
  EXPECT_EQ(reg->OpenKey(path, pf::RegAccess::ReadWrite), nullptr);
  EXPECT_FALSE(qirtest::KeyExists(path));
}

TEST(Win32Registry, ListsValueAndSubkeyNames) {
  ScratchKey key(ScratchPath("List"));
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key.SetText("Beta", "b"));
  ASSERT_TRUE(key.SetText("Alpha", "a"));
  ASSERT_TRUE(key.Set("Gamma", REG_BINARY, Bytes({1})));
  ASSERT_TRUE(key.AddSubkey("Two"));
  ASSERT_TRUE(key.AddSubkey("One"));

  auto k = pf::OpenLocalMachine()->OpenKey(key.path(), pf::RegAccess::Read);
  ASSERT_NE(k, nullptr);
  std::vector<std::string> values, subkeys;
  ASSERT_TRUE(k->ValueNames(values));
  ASSERT_TRUE(k->SubkeyNames(subkeys));
  // The order is the registry's own; what counts here is that every name
  // comes back once and whole.
  std::sort(values.begin(), values.end());
  std::sort(subkeys.begin(), subkeys.end());
  EXPECT_EQ(values, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(subkeys, (std::vector<std::string>{"One", "Two"}));
}

TEST(Win32Registry, ListsNamesLongerThanTheFirstBuffer) {
  ScratchKey key(ScratchPath("LongNames"));
  ASSERT_TRUE(key.ok());
  const std::string longValue(1000, 'v');
  const std::string longKey(250, 'k');
  ASSERT_TRUE(key.SetText(longValue, "x"));
  ASSERT_TRUE(key.AddSubkey(longKey));

  auto k = pf::OpenLocalMachine()->OpenKey(key.path(), pf::RegAccess::Read);
  ASSERT_NE(k, nullptr);
  std::vector<std::string> values, subkeys;
  ASSERT_TRUE(k->ValueNames(values));
  ASSERT_TRUE(k->SubkeyNames(subkeys));
  EXPECT_EQ(values, std::vector<std::string>{longValue});
  EXPECT_EQ(subkeys, std::vector<std::string>{longKey});
}

struct ValueCase {
  const char* name;
  DWORD type;
  std::vector<uint8_t> stored;
  std::vector<uint8_t> read;  // what ReadValue must hand out
};

TEST(Win32Registry, ReadsValuesRawWithTheirType) {
  const std::vector<ValueCase> cases = {
      {"Text", REG_SZ, Bytes({'C', 'O', 'M', '7', 0}), Bytes({'C', 'O', 'M', '7', 0})},
      {"Expand", REG_EXPAND_SZ, Bytes({'%', 'X', '%', 0}), Bytes({'%', 'X', '%', 0})},
      {"Unterminated", REG_SZ, Bytes({'A', 'B'}), Bytes({'A', 'B', 0})},
      {"EmptyText", REG_SZ, {}, Bytes({0})},
      {"Binary", REG_BINARY, Bytes({0xFF, 0x00, 0x10}), Bytes({0xFF, 0x00, 0x10})},
      {"EmptyBinary", REG_BINARY, {}, {}},
      {"Number", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12}), Bytes({0x78, 0x56, 0x34, 0x12})},
      {"Other", 0x1234, Bytes({9, 8, 7}), Bytes({9, 8, 7})},
  };
  ScratchKey key(ScratchPath("Values"));
  ASSERT_TRUE(key.ok());
  for (const auto& c : cases) ASSERT_TRUE(key.Set(c.name, c.type, c.stored)) << c.name;

  auto k = pf::OpenLocalMachine()->OpenKey(key.path(), pf::RegAccess::Read);
  ASSERT_NE(k, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pf::RegData d;
    ASSERT_EQ(k->ReadValue(c.name, d), pf::RegRead::Ok);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.bytes, c.read);
  }
  // Value names compare without regard to case.
  pf::RegData d;
  EXPECT_EQ(k->ReadValue("text", d), pf::RegRead::Ok);
  EXPECT_EQ(k->ReadValue("Absent", d), pf::RegRead::Missing);
}

TEST(Win32Registry, ReadsAValueLargerThanAPage) {
  ScratchKey key(ScratchPath("Large"));
  ASSERT_TRUE(key.ok());
  std::vector<uint8_t> big(10000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(key.Set("Big", REG_BINARY, big));
  auto k = pf::OpenLocalMachine()->OpenKey(key.path(), pf::RegAccess::Read);
  ASSERT_NE(k, nullptr);
  pf::RegData d;
  ASSERT_EQ(k->ReadValue("Big", d), pf::RegRead::Ok);
  EXPECT_EQ(d.bytes, big);
}

TEST(Win32Registry, WritesBinaryOnlyThroughAReadWriteKey) {
  ScratchKey key(ScratchPath("Write"));
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key.SetText("ComDB", "was text"));
  auto reg = pf::OpenLocalMachine();
  const auto data = Bytes({0x03, 0x00, 0x00, 0x80});

  auto ro = reg->OpenKey(key.path(), pf::RegAccess::Read);
  ASSERT_NE(ro, nullptr);
  EXPECT_FALSE(ro->WriteBinary("ComDB", data.data(), data.size()));

  auto rw = reg->OpenKey(key.path(), pf::RegAccess::ReadWrite);
  ASSERT_NE(rw, nullptr);
  ASSERT_TRUE(rw->WriteBinary("ComDB", data.data(), data.size()));
  DWORD type = 0;
  std::vector<uint8_t> stored;
  ASSERT_TRUE(key.Get("ComDB", type, stored));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(stored, data);
}
