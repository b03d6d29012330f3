// What the platform contract suites need from the back-end they run on: which
// back-end it is, for the rows whose expectation differs, and the fixtures
// each back-end provides in its own way (LinuxBackend.cpp, WineBackend.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qir/platform/Error.h"
#include "qir/platform/Serial.h"
#include "qir/test/TempDir.h"

namespace qir::test {

enum class Backend { Posix, Win32 };
Backend ThisBackend();
// True on the Win32 back-end when the system is Wine.
bool RunningOnWine();

// One expectation per back-end.
template <class T>
struct PerBackend {
  T posix;
  T win32;
  const T& Here() const { return ThisBackend() == Backend::Posix ? posix : win32; }
};

// Puts a known difference of the system the tests run on into the output.
void Note(const std::string& what);

// Sets the system's current error code (errno, SetLastError).
void SetSystemCode(int code);

// --- dynamic libraries: the probe library exports QirFixtureAnswer() == 42 ---

struct LibraryNames {
  std::string beside;      // placed beside the program, by the name LoadLib takes
  std::string besideFile;  // its file there, as LoadLibFromPath takes it
  std::string system;      // a library of the system, and one of its exports
  std::string systemSymbol;
};
// Places what is needed for the life of the returned guard.
std::shared_ptr<const LibraryNames> PlaceLibraries();

// A fresh folder made the current one for the guard's life, holding a copy
// of the probe as `file`; where the system has a library search path, it
// names the current folder too.
class PlantedLibrary {
 public:
  explicit PlantedLibrary(const std::string& file);
  ~PlantedLibrary();
  PlantedLibrary(const PlantedLibrary&) = delete;
  PlantedLibrary& operator=(const PlantedLibrary&) = delete;
  // The copy's full path.
  std::string Path() const;

 private:
  TempDir dir_{"qir-dynlib"};
  std::filesystem::path old_;
  std::string file_;
};

// The probe library's file as the build made it.
std::string ProbeFile();
// Whether the system's own loader, searching as it does by default, would
// take `name` (so a refusal is the platform layer's doing).
bool SystemLoaderTakes(const std::string& name);

// --- registry: a scratch key below HKEY_LOCAL_MACHINE, written the system's
// own way (the registry file on POSIX, the Win32 calls on Windows) ---

class ScratchRegistry {
 public:
  virtual ~ScratchRegistry() = default;
  // Path below HKEY_LOCAL_MACHINE, no leading backslash.
  virtual const std::string& Path() const = 0;
  virtual bool Set(const std::string& name, uint32_t type, const std::vector<uint8_t>& bytes) = 0;
  virtual bool AddSubkey(const std::string& name) = 0;
  // The value as stored now; false when it is missing.
  virtual bool Get(const std::string& name, uint32_t& type, std::vector<uint8_t>& bytes) = 0;
  // Whether a key exists now, asked the system's own way.
  virtual bool Exists(const std::string& path) = 0;
};
std::unique_ptr<ScratchRegistry> MakeScratchRegistry(const std::string& tag);

// --- sound: an output that takes whatever is played, with no simulated box
// listening, for the guard's life (POSIX: ALSA's null device in a private
// prefix; Windows: the system's own output) ---

std::shared_ptr<void> UseSoundOutput();

// --- serial: a loopback line whose far end returns every byte ---

enum class Holder { Descriptor, Process };

class LoopLine {
 public:
  virtual ~LoopLine() = default;
  virtual std::string Port() const = 0;
  // The line settings as the far end sees them: on POSIX the pseudo-
  // terminal's master side, on Windows what the driver reports for `h`.
  virtual platform::LineState FarEnd(platform::PortHandle h) = 0;
  // Holds the port open, taking no lock and no exclusive mode, for the
  // guard's life: from another descriptor of this program, or from another
  // process. Null when this back-end's fixture cannot.
  virtual std::shared_ptr<void> Hold(Holder how) = 0;
  // Makes `port` name a missing device, or a file that is no device. False
  // when this back-end has no such thing (the port then stays missing).
  virtual bool PlantDangling(const std::string& port) = 0;
  virtual bool PlantNotADevice(const std::string& port) = 0;
};
// Null, with the reason in `why`, when there is no line to test on.
std::unique_ptr<LoopLine> OpenLoopLine(std::string& why);

}  // namespace qir::test
