// Library loading restricted to the program's folder and the system library
// folders, each tried by absolute path, so neither the current directory nor
// LD_LIBRARY_PATH (which may hold ".") can slip another library in.
#include "qir/platform/DynLib.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "common/ErrorRecord.h"
#include "qir/platform/Paths.h"

namespace qir::platform {

namespace {

#if defined(__x86_64__)
constexpr const char* kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* kMultiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
constexpr const char* kMultiarch = "i386-linux-gnu";
#elif defined(__arm__)
constexpr const char* kMultiarch = "arm-linux-gnueabihf";
#else
constexpr const char* kMultiarch = "";
#endif

std::string SharedObjectName(const std::string& dllName) {
  const std::string ext = ".dll";
  if (dllName.size() > ext.size()) {
    std::string tail = dllName.substr(dllName.size() - ext.size());
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ext) return dllName.substr(0, dllName.size() - ext.size()) + ".so";
  }
  return dllName;
}

std::vector<std::string> SearchFolders() {
  std::vector<std::string> dirs{ExecutableDir(), "/usr/local/lib"};
  std::string multi = kMultiarch;
  if (!multi.empty()) {
    dirs.push_back("/usr/local/lib/" + multi);
    dirs.push_back("/usr/lib/" + multi);
    dirs.push_back("/lib/" + multi);
  }
  for (const char* d : {"/usr/lib64", "/lib64", "/usr/lib", "/lib"}) dirs.emplace_back(d);
  return dirs;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The loader says why in dlerror's text only; `code` gives the kind.
void RecordLoaderError(int code) {
  Error e = ErrorFromCode(code);
  if (const char* text = ::dlerror()) e.text = text;
  RecordError(std::move(e));
}

LibHandle Open(const std::string& path) {
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A file that is there but will not load (wrong format, a library it
  // needs is missing) is no "not found".
  if (!h) RecordLoaderError(IsRegularFile(path) ? ENOEXEC : ENOENT);
  return h;
}

}  // namespace

LibHandle LoadLib(const std::string& dllName) {
  // A bare file name only: a path would leave the permitted folders.
  if (dllName.empty() || dllName.find_first_of("/\\") != std::string::npos)
    return Fail(EINVAL), nullptr;
  const std::string name = SharedObjectName(dllName);
  bool seen = false;
  for (const auto& dir : SearchFolders()) {
    if (dir.empty() || dir.front() != '/') continue;
    std::string path = (dir == "/" ? "" : dir) + "/" + name;
    if (!IsRegularFile(path)) continue;
    seen = true;
    if (void* h = Open(path)) return h;
  }
  // When one was there and failed, its reason stands.
  if (!seen) Fail(ENOENT);
  return nullptr;
}

LibHandle LoadLibFromPath(const std::string& path) {
  if (path.empty()) return Fail(ENOENT), nullptr;
  // A name without a slash would send dlopen searching; keep it exact.
  return Open(path.find('/') == std::string::npos ? "./" + path : path);
}

void* FindSymbol(LibHandle lib, const char* name) {
  if (!lib || !name) return Fail(EINVAL), nullptr;
  ::dlerror();
  void* symbol = ::dlsym(lib, name);
  if (!symbol) RecordLoaderError(ENOENT);
  return symbol;
}

void FreeLib(LibHandle lib) {
  if (lib) ::dlclose(lib);
}

std::string LibPath(LibHandle lib) {
  link_map* map = nullptr;
  if (!lib || ::dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

}  // namespace qir::platform
