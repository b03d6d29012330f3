// The loader looks in the program's folder and the system folder only.
#include <gtest/gtest.h>

#include <string>

#include "WineEnv.h"
#include "qir/platform/DynLib.h"
#include "qir/platform/Paths.h"

namespace pf = qir::platform;

namespace {

using AnswerFn = int (*)();

std::string FixturePath() { return pf::ExecutableDir() + "\\fixture\\qirfixture.dll"; }

// A copy of the fixture library under another name, removed at the end.
class PlacedLibrary {
 public:
  PlacedLibrary(const std::string& dir, const std::string& name) : path_(dir + "\\" + name) {
    ok_ = CopyFileA(FixturePath().c_str(), path_.c_str(), FALSE) != 0;
  }
  ~PlacedLibrary() { DeleteFileA(path_.c_str()); }
  PlacedLibrary(const PlacedLibrary&) = delete;
  PlacedLibrary& operator=(const PlacedLibrary&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// A fresh folder made the current directory for the test's life.
class CurrentDirScope {
 public:
  CurrentDirScope() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    dir_ = std::string(base) + "qir-dynlib-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir_.c_str(), nullptr);
    GetCurrentDirectoryA(MAX_PATH, old_);
    SetCurrentDirectoryA(dir_.c_str());
  }
  ~CurrentDirScope() {
    SetCurrentDirectoryA(old_);
    RemoveDirectoryA(dir_.c_str());
  }
  CurrentDirScope(const CurrentDirScope&) = delete;
  CurrentDirScope& operator=(const CurrentDirScope&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  char old_[MAX_PATH] = {};
};

void ExpectAnswers(pf::LibHandle lib) {
  ASSERT_NE(lib, nullptr);
  auto fn = reinterpret_cast<AnswerFn>(pf::FindSymbol(lib, "QirFixtureAnswer"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  EXPECT_EQ(pf::FindSymbol(lib, "NoSuchExport"), nullptr);
  pf::FreeLib(lib);
}

}  // namespace

TEST(DynLib, FindsALibraryBesideTheProgram) {
  PlacedLibrary beside(pf::ExecutableDir(), "qirbeside.dll");
  ASSERT_TRUE(beside.ok()) << "cannot copy " << FixturePath();
  ExpectAnswers(pf::LoadLib("qirbeside.dll"));
}

TEST(DynLib, FindsASystemLibrary) {
  pf::LibHandle lib = pf::LoadLib("version.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(pf::FindSymbol(lib, "GetFileVersionInfoSizeA"), nullptr);
  pf::FreeLib(lib);
}

TEST(DynLib, RefusesALibraryOnlyInTheCurrentDirectory) {
  CurrentDirScope cwd;
  PlacedLibrary there(cwd.dir(), "qircwdonly.dll");
  ASSERT_TRUE(there.ok());

  EXPECT_EQ(pf::LoadLib("qircwdonly.dll"), nullptr);
  EXPECT_EQ(pf::LoadLib(".\\qircwdonly.dll"), nullptr);
  EXPECT_EQ(pf::LoadLibFromPath("qircwdonly.dll"), nullptr);

  // The plain search of the system would have taken it, so the refusal is
  // the loader's own doing.
  HMODULE plain = LoadLibraryA("qircwdonly.dll");
  EXPECT_NE(plain, nullptr);
  if (plain) FreeLibrary(plain);
}

TEST(DynLib, RefusesRelativePathsAndLoadsAbsoluteOnes) {
  // The fixture folder lies below the program folder, so only a relative
  // path into it could reach it by name.
  EXPECT_EQ(pf::LoadLib("qirfixture.dll"), nullptr);
  EXPECT_EQ(pf::LoadLib("fixture\\qirfixture.dll"), nullptr);
  EXPECT_EQ(pf::LoadLib("fixture/qirfixture.dll"), nullptr);

  ExpectAnswers(pf::LoadLibFromPath(FixturePath()));
  ExpectAnswers(pf::LoadLib(FixturePath()));
}

TEST(DynLib, NullHandlesAreHarmless) {
  EXPECT_EQ(pf::LoadLib(""), nullptr);
  EXPECT_EQ(pf::FindSymbol(nullptr, "QirFixtureAnswer"), nullptr);
  pf::FreeLib(nullptr);
}
