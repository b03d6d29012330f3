#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "qir/platform/DynLib.h"
#include "qir/platform/Paths.h"

namespace fs = std::filesystem;
namespace pf = qir::platform;

namespace {

using Answer = int (*)();

TEST(DynLib, LoadsDllNameFromProgramFolder) {
  pf::LibHandle lib = pf::LoadLib("libqirprobe.dll");
  ASSERT_NE(lib, nullptr);
  auto f = reinterpret_cast<Answer>(pf::FindSymbol(lib, "qir_probe_answer"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(), 42);
  EXPECT_EQ(pf::FindSymbol(lib, "no_such_symbol"), nullptr);
  pf::FreeLib(lib);
}

TEST(DynLib, FindsSystemLibraries) {
  pf::LibHandle lib = pf::LoadLib("libz.so.1");
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(pf::FindSymbol(lib, "zlibVersion"), nullptr);
  pf::FreeLib(lib);
}

TEST(DynLib, NeverLoadsFromWorkingDirectoryOrLibraryPath) {
  char tmpl[] = "/tmp/qir-dynlib-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string planted = dir + "/libqirplanted.so";
  fs::copy_file(pf::ExecutableDir() + "/libqirprobe.so", planted);
  const fs::path oldCwd = fs::current_path();
  fs::current_path(dir);
  setenv("LD_LIBRARY_PATH", ".", 1);
  EXPECT_EQ(pf::LoadLib("libqirplanted.dll"), nullptr);
  EXPECT_EQ(pf::LoadLib("libqirplanted.so"), nullptr);
  EXPECT_EQ(pf::LoadLib("./libqirplanted.so"), nullptr);
  EXPECT_EQ(pf::LoadLib(planted), nullptr);  // only bare names
  // An exact path is what LoadLibFromPath is for.
  pf::LibHandle lib = pf::LoadLibFromPath(planted);
  EXPECT_NE(lib, nullptr);
  pf::FreeLib(lib);
  unsetenv("LD_LIBRARY_PATH");
  fs::current_path(oldCwd);
  fs::remove_all(dir);
}

TEST(DynLib, NullHandlesAreHarmless) {
  EXPECT_EQ(pf::LoadLib(""), nullptr);
  EXPECT_EQ(pf::LoadLibFromPath(""), nullptr);
  EXPECT_EQ(pf::LoadLibFromPath("/nonexistent/libx.so"), nullptr);
  EXPECT_EQ(pf::FindSymbol(nullptr, "x"), nullptr);
  pf::FreeLib(nullptr);
}

}  // namespace
