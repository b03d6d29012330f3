#include <cstring>

#include "TRegistry.h"
#include "qir/platform/linux/RegFile.h"
#include "qir/test/PrefixFixture.h"

using qir::test::PrefixFixture;

namespace pf = qir::platform;
using qir::ERegistryException;
using qir::TRegistry;
using qir::TStrings;

namespace {

class TRegistryRules : public PrefixFixture {
 protected:
  void SetUp() override {
    PrefixFixture::SetUp();
    ASSERT_TRUE(pf::UpdateRegistryFile(RegPath(), [](pf::RegFile& r) {
      const std::string k = pf::LocalMachinePath("SOFTWARE\\Test");
      r.SetValue(k, "Sz", pf::RegString("text"));
      r.SetValue(k, "Expand", pf::RegString("%x%", pf::kRegExpandSz));
      r.SetValue(k, "EmptySz", pf::RegString(""));
      r.SetValue(k, "Dword", pf::RegDword(7));
      r.SetValue(k, "Bin", pf::RegBinary({1, 2, 3}));
      r.SetValue(k, "EmptyBin", pf::RegBinary({}));
      r.SetValue(k, "Multi", pf::RegString("a", pf::kRegMultiSz));
      r.SetValue(k, "Other", pf::RegBinary({9, 9}, 0x42));
      r.CreateKey(k + "\\Sub1");
      r.CreateKey(k + "\\Sub2");
    }));
  }
};

TEST_F(TRegistryRules, ReadStringByType) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Test"));
  EXPECT_EQ(reg.ReadString("Sz"), "text");
  EXPECT_EQ(reg.ReadString("sz"), "text");
  EXPECT_EQ(reg.ReadString("Expand"), "%x%");
  EXPECT_EQ(reg.ReadString("EmptySz"), "");
  EXPECT_EQ(reg.ReadString("Missing"), "");
  EXPECT_EQ(reg.ReadString("EmptyBin"), "");  // no data: nothing to refuse
  for (const char* name : {"Dword", "Bin", "Multi", "Other"}) {
    SCOPED_TRACE(name);
    try {
      reg.ReadString(name);
      ADD_FAILURE() << "no exception";
    } catch (const ERegistryException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid data type for '") + name + "'");
    }
  }
}

TEST_F(TRegistryRules, ReadBinaryDataByTypeAndSize) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\Test"));
  uint8_t buf[8] = {};
  EXPECT_EQ(reg.ReadBinaryData("Bin", buf, 3), 3);
  EXPECT_EQ(std::memcmp(buf, "\1\2\3", 3), 0);
  EXPECT_EQ(reg.ReadBinaryData("Other", buf, 8), 2);
  EXPECT_EQ(reg.ReadBinaryData("Missing", buf, 8), 0);
  EXPECT_EQ(reg.ReadBinaryData("EmptyBin", buf, 8), 0);
  for (const char* name : {"Sz", "Expand", "Dword"})
    EXPECT_THROW(reg.ReadBinaryData(name, buf, 8), ERegistryException) << name;
  EXPECT_THROW(reg.ReadBinaryData("Bin", buf, 2), ERegistryException);
}

TEST_F(TRegistryRules, KeysOpenWithoutCreating) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\SOFTWARE\\Nothing"));
  EXPECT_FALSE(reg.OpenKey("\\SOFTWARE\\Nothing"));
  EXPECT_FALSE(pf::ReadRegistryFile(RegPath()).FindKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Nothing"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\software\\test"));
  TStrings names;
  reg.GetKeyNames(names);
  EXPECT_EQ(names, (TStrings{"Sub1", "Sub2"}));
  // Relative to the current key.
  ASSERT_TRUE(reg.OpenKeyReadOnly("Sub2"));
  EXPECT_EQ(reg.CurrentPath(), "\\software\\test\\Sub2");
  reg.GetValueNames(names);
  EXPECT_TRUE(names.empty());
  reg.CloseKey();
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_FALSE(reg.ValueExists("Sz"));
  EXPECT_EQ(reg.ReadString("Sz"), "");
}

TEST_F(TRegistryRules, WriteNeedsReadWriteKey) {
  TRegistry reg;
  const uint8_t data[] = {5, 6};
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Test"));
  EXPECT_THROW(reg.WriteBinaryData("Bin", data, 2), ERegistryException);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Test"));
  reg.WriteBinaryData("Bin", data, 2);
  uint8_t buf[4] = {};
  EXPECT_EQ(reg.ReadBinaryData("Bin", buf, 4), 2);
  EXPECT_EQ(TRegistry().OpenKeyReadOnly("\\SOFTWARE\\Test"), true);
}

// A back-end that fails: the error must reach the caller as an exception.
class FailingKey : public pf::IRegistryKey {
 public:
  bool ValueNames(std::vector<std::string>& out) override {
    out = {"first"};
    return false;
  }
  bool SubkeyNames(std::vector<std::string>& out) override { return false; }
  pf::RegRead ReadValue(std::string_view, pf::RegData&) override { return pf::RegRead::Error; }
  bool WriteBinary(std::string_view, const uint8_t*, size_t) override { return false; }
};
class FailingRegistry : public pf::IRegistry {
 public:
  std::unique_ptr<pf::IRegistryKey> OpenKey(std::string_view, pf::RegAccess) override {
    return std::make_unique<FailingKey>();
  }
};

TEST(TRegistryErrors, BackEndFailures) {
  TRegistry reg(std::make_unique<FailingRegistry>());
  ASSERT_TRUE(reg.OpenKey("\\X"));
  TStrings names;
  reg.GetValueNames(names);
  EXPECT_EQ(names, TStrings{"first"});  // what was read before the failure
  uint8_t buf[4];
  EXPECT_THROW(reg.ReadString("v"), ERegistryException);
  EXPECT_THROW(reg.ReadBinaryData("v", buf, 4), ERegistryException);
  try {
    reg.WriteBinaryData("ComDB", buf, 4);
    ADD_FAILURE();
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'ComDB'");
  }
}

}  // namespace
