// Paths past Windows' 260 characters: the extended-length form the Win32
// back-end opens files by, and files deep in folders opened by such paths
// on both back-ends (Wine does not enforce the limit, so there only the
// form's text and that Windows' own calls take it are checked).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qir/platform/File.h"
#include "qir/platform/LongPath.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

namespace fs = std::filesystem;
namespace pf = qir::platform;

struct FormCase {
  const char* path;
  const char* expected;
};

TEST(LongPath, ExtendedLengthForm) {
  const FormCase cases[] = {
      // Drive paths.
      {R"(C:\dir\file.qird)", R"(\\?\C:\dir\file.qird)"},
      {"C:/dir/sub/file.qird", R"(\\?\C:\dir\sub\file.qird)"},
      {R"(d:\)", R"(\\?\d:\)"},
      {R"(C:\dir\\sub\)", R"(\\?\C:\dir\sub)"},
      {R"(C:\dir\.\sub\..\file)", R"(\\?\C:\dir\file)"},
      {R"(C:\..\..\file)", R"(\\?\C:\file)"},
      {R"(C:\dir\..)", R"(\\?\C:\)"},
      {"C:\\\xD9\x81\xD8\xA7\\x.qiru", "\\\\?\\C:\\\xD9\x81\xD8\xA7\\x.qiru"},
      {R"(C:\dir\.hidden\a..b)", R"(\\?\C:\dir\.hidden\a..b)"},
      // UNC paths: server and share stay.
      {R"(\\server\share\dir\file)", R"(\\?\UNC\server\share\dir\file)"},
      {"//server/share/file", R"(\\?\UNC\server\share\file)"},
      {R"(\\server\share\..\..\file)", R"(\\?\UNC\server\share\file)"},
      {R"(\\server\share)", R"(\\?\UNC\server\share\)"},
      // Left as they are.
      {R"(\\server)", R"(\\server)"},
      {R"(\\server\)", R"(\\server\)"},
      {R"(\\?\C:\dir\..\file)", R"(\\?\C:\dir\..\file)"},
      {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)"},
      {R"(\\.\COM7)", R"(\\.\COM7)"},
      {R"(dir\file)", R"(dir\file)"},
      {"../file", "../file"},
      {"C:file", "C:file"},
      {R"(\dir\file)", R"(\dir\file)"},
      {"/tmp/file", "/tmp/file"},
      {"", ""},
      {R"(C:\dir\name.\file)", R"(C:\dir\name.\file)"},
      {R"(C:\dir\file )", R"(C:\dir\file )"},
  };
  for (const FormCase& c : cases)
    EXPECT_EQ(pf::ExtendedLengthPath(c.path), c.expected) << "path: " << c.path;
}

std::string Utf8(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// A file whose absolute path is well past 260 characters is written, read
// whole and opened again, also by a spelling with "/", "." and "..".
TEST(LongPath, FileDeepInFoldersOpensByItsPath) {
  TempDir dir;
  fs::path deep = dir.Path();
  for (const char* name : {"a", "b", "c"}) deep /= std::string(100, *name);
  fs::create_directories(deep);
  const std::string path = Utf8(deep / "capture.qird");
  ASSERT_GT(path.size(), 300u);

  const std::vector<uint8_t> bytes = {'Q', 'I', 'R', 0, 0xFF};
  std::FILE* out = pf::OpenFile(path, "wb");
  ASSERT_NE(out, nullptr) << path;
  EXPECT_EQ(pf::WriteToFile(out, bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(std::fclose(out), 0);

  std::vector<uint8_t> read;
  std::string reason;
  EXPECT_TRUE(pf::ReadRegularFile(path, 64, read, reason)) << reason;
  EXPECT_EQ(read, bytes);

  std::string spelled = Utf8(deep / "." / ".." / std::string(100, 'c') / "capture.qird");
  for (char& c : spelled)
    if (c == '\\') c = '/';
  read.clear();
  EXPECT_TRUE(pf::ReadRegularFile(spelled, 64, read, reason)) << spelled << ": " << reason;
  EXPECT_EQ(read, bytes);
  std::FILE* in = pf::OpenFile(spelled, "rb");
  ASSERT_NE(in, nullptr) << spelled;
  std::fclose(in);
}

}  // namespace
}  // namespace qir::test
