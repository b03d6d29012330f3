// The contract suites' fixtures on Windows, as scripts/test-wine.sh sets
// them up: a loopback line on a port it names, the system's own registry,
// the probe library copied beside the program.
#include <filesystem>
#include <iostream>

#include "Backend.h"
#include "RegistryFixture.h"
#include "WineEnv.h"
#include "qir/platform/Paths.h"
#include "qir/test/TempDir.h"

namespace qir::test {

namespace fs = std::filesystem;
namespace pf = qir::platform;

Backend ThisBackend() { return Backend::Win32; }
// Wine's ntdll exports wine_get_version; Windows' does not.
bool RunningOnWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
void Note(const std::string& what) { std::cout << "[  NOTE    ] " << what << "\n"; }
void SetSystemCode(int code) { ::SetLastError(static_cast<DWORD>(code)); }

// Kept out of the program folder by the build, so only a copy is found.
std::string ProbeFile() { return pf::ExecutableDir() + "\\fixture\\qirfixture.dll"; }

namespace {

class Placed : public LibraryNames {
 public:
  Placed() : LibraryNames{"qirbeside.dll", ProbeFile(), "version.dll", "GetFileVersionInfoSizeA"} {
    path_ = pf::ExecutableDir() + "\\" + beside;
    CopyFileA(ProbeFile().c_str(), path_.c_str(), FALSE);
  }
  ~Placed() { DeleteFileA(path_.c_str()); }

 private:
  std::string path_;
};

}  // namespace

std::shared_ptr<void> UseSoundOutput() { return std::make_shared<int>(0); }

std::shared_ptr<const LibraryNames> PlaceLibraries() { return std::make_shared<Placed>(); }

bool SystemLoaderTakes(const std::string& name) {
  HMODULE h = LoadLibraryA(name.c_str());
  if (h) FreeLibrary(h);
  return h != nullptr;
}

namespace {

class Win32Scratch : public ScratchRegistry {
 public:
  explicit Win32Scratch(const std::string& tag)
      : key_("SOFTWARE\\QirWineTest\\" + tag + "-" + std::to_string(GetCurrentProcessId())) {}
  const std::string& Path() const override { return key_.path(); }
  bool Set(const std::string& name, uint32_t type, const std::vector<uint8_t>& bytes) override {
    return key_.Set(name, type, bytes);
  }
  bool AddSubkey(const std::string& name) override { return key_.AddSubkey(name); }
  bool Get(const std::string& name, uint32_t& type, std::vector<uint8_t>& bytes) override {
    DWORD t = 0;
    if (!key_.Get(name, t, bytes)) return false;
    type = t;
    return true;
  }
  bool Exists(const std::string& path) override { return KeyExists(path); }

 private:
  ScratchKey key_;
};

class WineLoop : public LoopLine {
 public:
  explicit WineLoop(std::string port) : port_(std::move(port)) {}
  std::string Port() const override { return port_; }
  pf::LineState FarEnd(pf::PortHandle h) override {
    pf::LineState s;
    pf::GetPortState(h, s);
    return s;
  }
  std::shared_ptr<void> Hold(Holder how) override {
    if (how == Holder::Process) return nullptr;
    // A program that opens the port sharing it with everyone.
    HANDLE h = CreateFileA(pf::NativePortPath(port_).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::shared_ptr<void>(h, [](void* p) { CloseHandle(p); });
  }
  bool PlantDangling(const std::string&) override { return false; }
  bool PlantNotADevice(const std::string&) override { return false; }

 private:
  std::string port_;
};

}  // namespace

std::unique_ptr<ScratchRegistry> MakeScratchRegistry(const std::string& tag) {
  return std::make_unique<Win32Scratch>(tag);
}

std::unique_ptr<LoopLine> OpenLoopLine(std::string& why) {
  std::string port = Env("QIR_WINE_LOOP_PORT");
  if (port.empty()) {
    why = "no loopback port: run through scripts/test-wine.sh";
    return nullptr;
  }
  return std::make_unique<WineLoop>(port);
}

}  // namespace qir::test
