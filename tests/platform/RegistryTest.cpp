// The registry service against the system's own registry (the prefix's
// registry file on POSIX): keys open without being created, names and values
// come back whole and raw, writes need a read-write key, failures say why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Backend.h"
#include "qir/platform/Error.h"
#include "qir/platform/Registry.h"

namespace qir::test {
namespace {

namespace pf = qir::platform;
using pf::ErrorKind;

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

TEST(Registry, OpensExistingKeysByAnyCaseWithOrWithoutLeadingBackslash) {
  auto scratch = MakeScratchRegistry("Open");
  auto reg = pf::OpenLocalMachine();
  std::string lower = scratch->Path();
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string& p : {scratch->Path(), "\\" + scratch->Path(), lower}) {
    SCOPED_TRACE(p);
    EXPECT_NE(reg->OpenKey(p, pf::RegAccess::Read), nullptr);
    EXPECT_NE(reg->OpenKey(p, pf::RegAccess::ReadWrite), nullptr);
  }
}

TEST(Registry, NeverCreatesAMissingKey) {
  auto scratch = MakeScratchRegistry("Missing");
  const std::string path = scratch->Path() + "\\Absent";
  auto reg = pf::OpenLocalMachine();
  for (auto access : {pf::RegAccess::Read, pf::RegAccess::ReadWrite}) {
    EXPECT_EQ(reg->OpenKey(path, access), nullptr);
    EXPECT_EQ(pf::LastError().kind, ErrorKind::NotFound);
  }
  EXPECT_FALSE(scratch->Exists(path));
}

TEST(Registry, ListsValueAndSubkeyNames) {
  auto scratch = MakeScratchRegistry("List");
  ASSERT_TRUE(scratch->Set("Beta", pf::kRegSz, Text("b")));
  ASSERT_TRUE(scratch->Set("Alpha", pf::kRegSz, Text("a")));
  ASSERT_TRUE(scratch->Set("Gamma", pf::kRegBinary, Bytes({1})));
  ASSERT_TRUE(scratch->AddSubkey("Two"));
  ASSERT_TRUE(scratch->AddSubkey("One"));

  auto k = pf::OpenLocalMachine()->OpenKey(scratch->Path(), pf::RegAccess::Read);
  ASSERT_NE(k, nullptr);
  std::vector<std::string> values, subkeys;
  ASSERT_TRUE(k->ValueNames(values));
  ASSERT_TRUE(k->SubkeyNames(subkeys));
  // The order is the registry's own; every name comes back once and whole.
  std::sort(values.begin(), values.end());
  std::sort(subkeys.begin(), subkeys.end());
  EXPECT_EQ(values, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(subkeys, (std::vector<std::string>{"One", "Two"}));
}

TEST(Registry, ListsNamesLongerThanTheFirstBuffer) {
  auto scratch = MakeScratchRegistry("LongNames");
  const std::string longValue(1000, 'v');
  const std::string longKey(250, 'k');
  ASSERT_TRUE(scratch->Set(longValue, pf::kRegSz, Text("x")));
  ASSERT_TRUE(scratch->AddSubkey(longKey));

  auto k = pf::OpenLocalMachine()->OpenKey(scratch->Path(), pf::RegAccess::Read);
  ASSERT_NE(k, nullptr);
  std::vector<std::string> values, subkeys;
  ASSERT_TRUE(k->ValueNames(values));
  ASSERT_TRUE(k->SubkeyNames(subkeys));
  EXPECT_EQ(values, std::vector<std::string>{longValue});
  EXPECT_EQ(subkeys, std::vector<std::string>{longKey});
}

struct ValueCase {
  const char* name;
  uint32_t type;
  std::vector<uint8_t> stored;
  std::vector<uint8_t> read;  // what ReadValue must hand out
};

TEST(Registry, ReadsValuesRawWithTheirType) {
  std::vector<uint8_t> big(10000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const std::vector<ValueCase> cases = {
      {"Text", pf::kRegSz, Text("COM7"), Text("COM7")},
      {"Expand", pf::kRegExpandSz, Text("%X%"), Text("%X%")},
      {"EmptyText", pf::kRegSz, Text(""), Bytes({0})},
      {"Binary", pf::kRegBinary, Bytes({0xFF, 0x00, 0x10}), Bytes({0xFF, 0x00, 0x10})},
      {"EmptyBinary", pf::kRegBinary, {}, {}},
      {"Number", pf::kRegDword, Bytes({0x78, 0x56, 0x34, 0x12}), Bytes({0x78, 0x56, 0x34, 0x12})},
      {"Other", 0x1234, Bytes({9, 8, 7}), Bytes({9, 8, 7})},
      {"LargerThanAPage", pf::kRegBinary, big, big},
  };
  auto scratch = MakeScratchRegistry("Values");
  for (const auto& c : cases) ASSERT_TRUE(scratch->Set(c.name, c.type, c.stored)) << c.name;

  auto k = pf::OpenLocalMachine()->OpenKey(scratch->Path(), pf::RegAccess::Read);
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
  EXPECT_EQ(pf::LastError().kind, ErrorKind::NotFound);
}

// Text stored without its terminating zero, which only the Win32 calls can
// store (the registry file's text form always ends it), reads with it.
TEST(Registry, UnterminatedTextReadsTerminated) {
  if (ThisBackend() != Backend::Win32)
    GTEST_SKIP() << "the registry file cannot hold unterminated text";
  auto scratch = MakeScratchRegistry("Unterminated");
  ASSERT_TRUE(scratch->Set("Unterminated", pf::kRegSz, Bytes({'A', 'B'})));
  auto k = pf::OpenLocalMachine()->OpenKey(scratch->Path(), pf::RegAccess::Read);
  ASSERT_NE(k, nullptr);
  pf::RegData d;
  ASSERT_EQ(k->ReadValue("Unterminated", d), pf::RegRead::Ok);
  EXPECT_EQ(d.bytes, Bytes({'A', 'B', 0}));
}

TEST(Registry, WritesBinaryOnlyThroughAReadWriteKey) {
  auto scratch = MakeScratchRegistry("Write");
  ASSERT_TRUE(scratch->Set("ComDB", pf::kRegSz, Text("was text")));
  auto reg = pf::OpenLocalMachine();
  const auto data = Bytes({0x03, 0x00, 0x00, 0x80});

  auto ro = reg->OpenKey(scratch->Path(), pf::RegAccess::Read);
  ASSERT_NE(ro, nullptr);
  EXPECT_FALSE(ro->WriteBinary("ComDB", data.data(), data.size()));
  EXPECT_EQ(pf::LastError().kind, ErrorKind::AccessDenied);

  auto rw = reg->OpenKey(scratch->Path(), pf::RegAccess::ReadWrite);
  ASSERT_NE(rw, nullptr);
  ASSERT_TRUE(rw->WriteBinary("ComDB", data.data(), data.size()));
  uint32_t type = 0;
  std::vector<uint8_t> stored;
  ASSERT_TRUE(scratch->Get("ComDB", type, stored));
  EXPECT_EQ(type, static_cast<uint32_t>(pf::kRegBinary));
  EXPECT_EQ(stored, data);
  // The key that wrote reads its own write.
  pf::RegData d;
  ASSERT_EQ(rw->ReadValue("ComDB", d), pf::RegRead::Ok);
  EXPECT_EQ(d.bytes, data);
}

}  // namespace
}  // namespace qir::test
