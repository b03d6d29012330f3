// Registry names and text that are no ASCII, as a Persian Windows may hold
// them (a port's friendly name, a key named by a user): the platform hands
// them out in UTF-8, as the registry file stand-in does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RegistryFixture.h"
#include "qir/platform/Registry.h"

namespace qir::test {
namespace {

namespace pf = qir::platform;

const wchar_t kName[] = L"\u062f\u0631\u06af\u0627\u0647";  // درگاه
const char kNameUtf8[] = "درگاه";

void SetWide(HKEY key, const wchar_t* name, DWORD type, const std::wstring& text) {
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size() * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(WideRegistry, PersianNamesAndTextComeOutInUtf8) {
  ScratchKey scratch("SOFTWARE\\QirWineTest\\Wide-" + std::to_string(GetCurrentProcessId()));
  ASSERT_TRUE(scratch.ok());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, scratch.path().c_str(), 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  SetWide(key, kName, REG_SZ, std::wstring(kName) + L" (COM5)" + L'\0');
  SetWide(key, L"Multi", REG_MULTI_SZ, std::wstring(kName) + L'\0' + L"COM7" + L'\0' + L'\0');
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key, kName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  RegCloseKey(key);

  auto opened = pf::OpenLocalMachine()->OpenKey(scratch.path(), pf::RegAccess::Read);
  ASSERT_TRUE(opened);
  std::vector<std::string> names, subkeys;
  EXPECT_TRUE(opened->ValueNames(names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Multi", kNameUtf8}));
  EXPECT_TRUE(opened->SubkeyNames(subkeys));
  EXPECT_EQ(subkeys, std::vector<std::string>{kNameUtf8});

  pf::RegData data;
  ASSERT_EQ(opened->ReadValue(kNameUtf8, data), pf::RegRead::Ok);
  EXPECT_EQ(data.bytes, Bytes(std::string(kNameUtf8) + " (COM5)" + '\0'));
  ASSERT_EQ(opened->ReadValue("Multi", data), pf::RegRead::Ok);
  EXPECT_EQ(data.bytes, Bytes(std::string(kNameUtf8) + '\0' + "COM7" + '\0' + '\0'));
  EXPECT_TRUE(
      pf::OpenLocalMachine()->OpenKey(scratch.path() + "\\" + kNameUtf8, pf::RegAccess::Read));
}

}  // namespace
}  // namespace qir::test
