// The loader looks in the program's folder and the system's library folders
// only, never in the current folder, and says why it found nothing.
#include <gtest/gtest.h>

#include <string>

#include "Backend.h"
#include "qir/platform/DynLib.h"

namespace qir::test {
namespace {

namespace pf = qir::platform;
using pf::ErrorKind;
using Answer = int (*)();

void ExpectProbe(pf::LibHandle lib) {
  ASSERT_NE(lib, nullptr) << pf::LastError().text;
  auto answer = reinterpret_cast<Answer>(pf::FindSymbol(lib, "QirFixtureAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  pf::FreeLib(lib);
}

TEST(DynLib, FindsALibraryBesideTheProgram) {
  auto names = PlaceLibraries();
  ExpectProbe(pf::LoadLib(names->beside));
}

TEST(DynLib, FindsASystemLibrary) {
  auto names = PlaceLibraries();
  pf::LibHandle lib = pf::LoadLib(names->system);
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(pf::FindSymbol(lib, names->systemSymbol.c_str()), nullptr);
  pf::FreeLib(lib);
}

TEST(DynLib, LoadsAnExactPath) { ExpectProbe(pf::LoadLibFromPath(PlaceLibraries()->besideFile)); }

// Names that reach a copy in the current folder only. The file is named
// as each system names libraries, so only the folder keeps it out.
TEST(DynLib, RefusesALibraryOnlyInTheCurrentFolder) {
  PlantedLibrary planted(PerBackend<std::string>{"libqirplanted.so", "qircwdonly.dll"}.Here());
  struct Lookup {
    const char* what;
    PerBackend<std::string> name;
  };
  const Lookup names[] = {
      {"the Windows name", {"libqirplanted.dll", "qircwdonly.dll"}},
      {"the file's own name", {"libqirplanted.so", "qircwdonly.dll"}},
      {"a path into the current folder", {"./libqirplanted.so", ".\\qircwdonly.dll"}},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.what);
    EXPECT_EQ(pf::LoadLib(n.name.Here()), nullptr);
  }
  // The system's own search would have taken it: the refusal is ours.
  EXPECT_TRUE(
      SystemLoaderTakes(PerBackend<std::string>{"./libqirplanted.so", "qircwdonly.dll"}.Here()));
}

// A path names one file exactly; a name with a folder in it is no name.
TEST(DynLib, PathsAndNames) {
  auto names = PlaceLibraries();
  PlantedLibrary planted(PerBackend<std::string>{"libqirplanted.so", "qircwdonly.dll"}.Here());
  ExpectProbe(pf::LoadLibFromPath(planted.Path()));
  // LoadLib takes names only on POSIX; Windows also takes a full path.
  pf::LibHandle byFullPath = pf::LoadLib(names->besideFile);
  if (ThisBackend() == Backend::Posix) EXPECT_EQ(byFullPath, nullptr);
  else ExpectProbe(byFullPath);
  // A relative file name: POSIX takes it as relative to the current folder,
  // which it names exactly; Windows refuses anything not absolute.
  pf::LibHandle relative =
      pf::LoadLibFromPath(PerBackend<std::string>{"libqirplanted.so", "qircwdonly.dll"}.Here());
  if (ThisBackend() == Backend::Posix) ExpectProbe(relative);
  else EXPECT_EQ(relative, nullptr);
}

// Each failure with the reason a caller may show.
struct Failure {
  const char* what;
  std::string name;
  PerBackend<ErrorKind> kind;
};

TEST(DynLib, FailuresSayWhy) {
  // The Windows probe sits in a "fixture" folder below the program's.
  const Failure loads[] = {
      {"no such library", "qirnosuchlibrary.dll", {ErrorKind::NotFound, ErrorKind::NotFound}},
      {"only in a folder below", "qirfixture.dll", {ErrorKind::NotFound, ErrorKind::NotFound}},
      {"a relative path", "fixture/qirfixture.dll", {ErrorKind::Other, ErrorKind::Other}},
      {"a relative path", "fixture\\qirfixture.dll", {ErrorKind::Other, ErrorKind::Other}},
      {"no name", "", {ErrorKind::Other, ErrorKind::Other}},
  };
  for (const auto& c : loads) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pf::LoadLib(c.name), nullptr);
    EXPECT_EQ(pf::LastError().kind, c.kind.Here()) << pf::LastError().text;
  }
  EXPECT_EQ(pf::LoadLibFromPath(
                PerBackend<std::string>{"/nonexistent/libx.so", "C:\\nonexistent\\x.dll"}.Here()),
            nullptr);
  EXPECT_EQ(pf::LastError().kind, ErrorKind::NotFound);

  auto names = PlaceLibraries();
  pf::LibHandle lib = pf::LoadLib(names->beside);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(pf::FindSymbol(lib, "NoSuchExport"), nullptr);
  EXPECT_EQ(pf::LastError().kind, ErrorKind::NotFound);
  EXPECT_FALSE(pf::LastError().text.empty());
  pf::FreeLib(lib);
}

TEST(DynLib, NullHandlesAreHarmless) {
  EXPECT_EQ(pf::LoadLibFromPath(""), nullptr);
  EXPECT_EQ(pf::FindSymbol(nullptr, "QirFixtureAnswer"), nullptr);
  EXPECT_EQ(pf::LastError().kind, ErrorKind::Other);
  pf::FreeLib(nullptr);
}

}  // namespace
}  // namespace qir::test
