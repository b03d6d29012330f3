// A file told from another whatever its name: the identity of an open file
// is that of its path, it goes with the file through a rename and a rewrite
// in place, and a new file put at the path has another. The viewer relies on
// it to notice a capture replaced while it follows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "qir/platform/Error.h"
#include "qir/platform/File.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

namespace fs = std::filesystem;
namespace pf = qir::platform;

void Put(const std::string& path, const char* text) {
  std::ofstream(pf::FsPath(path), std::ios::binary | std::ios::trunc) << text;
}

struct IdentityRow {
  const char* what;
  // Done to the folder once "a" is written and its identity taken.
  std::function<void(const TempDir&)> change;
  const char* look;  // the path looked at afterwards
  enum { Same, Other, None } expect;
};

TEST(FileIdentity, GoesWithTheFileNotItsName) {
  const IdentityRow rows[] = {
      {"unchanged", [](const TempDir&) {}, "a", IdentityRow::Same},
      {"renamed", [](const TempDir& d) { fs::rename(pf::FsPath(d / "a"), pf::FsPath(d / "b")); },
       "b", IdentityRow::Same},
      {"rewritten in place", [](const TempDir& d) { Put(d / "a", "another text, longer"); }, "a",
       IdentityRow::Same},
      {"replaced by a rename",
       [](const TempDir& d) {
         Put(d / "new", "new");
         fs::rename(pf::FsPath(d / "new"), pf::FsPath(d / "a"));
       },
       "a", IdentityRow::Other},
      {"removed", [](const TempDir& d) { fs::remove(pf::FsPath(d / "a")); }, "a",
       IdentityRow::None},
  };
  for (const IdentityRow& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    Put(dir / "a", "first");
    std::optional<pf::FileIdentity> opened;
    {
      std::FILE* f = pf::OpenFile(dir / "a", "rb");
      ASSERT_NE(f, nullptr);
      opened = pf::IdentityOfFile(f);
      std::fclose(f);
    }
    ASSERT_TRUE(opened) << pf::LastError().text;
    const auto before = pf::IdentityOfPath(dir / "a");
    ASSERT_TRUE(before) << pf::LastError().text;
    EXPECT_EQ(*before, *opened);
    row.change(dir);
    const auto after = pf::IdentityOfPath(dir / row.look);
    switch (row.expect) {
      case IdentityRow::Same:
        ASSERT_TRUE(after) << pf::LastError().text;
        EXPECT_EQ(*after, *opened);
        break;
      case IdentityRow::Other:
        ASSERT_TRUE(after) << pf::LastError().text;
        EXPECT_NE(*after, *opened);
        break;
      case IdentityRow::None: EXPECT_FALSE(after); break;
    }
  }
}

// Two files side by side differ, and a file held open by a writer (as a
// capture holds its file) can still be told by its path.
TEST(FileIdentity, TellsFilesApartWhileOneIsWritten) {
  TempDir dir;
  Put(dir / "a", "a");
  Put(dir / "b", "b");
  std::FILE* writer = pf::OpenFile(dir / "a", "ab");
  ASSERT_NE(writer, nullptr);
  const auto a = pf::IdentityOfPath(dir / "a"), b = pf::IdentityOfPath(dir / "b");
  const auto held = pf::IdentityOfFile(writer);
  std::fclose(writer);
  ASSERT_TRUE(a && b && held) << pf::LastError().text;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*a, *held);
}

}  // namespace
}  // namespace qir::test
