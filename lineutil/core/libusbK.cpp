#include "libusbK.h"

#include <cstdint>
#include <cstring>

#include "qir/platform/DynLib.h"
#include "qir/platform/Error.h"

namespace qir::usbk {

// The names come from the one list of them, libusbk/names.txt.
#define QIR_LIBUSBK_NAME(name) +1
static_assert(0
#include "LibusbKNames.inc"
                  == kNameCount,
              "libusbk/names.txt must list every name the binding resolves");
#undef QIR_LIBUSBK_NAME

#define QIR_LIBUSBK_NAME(name) #name,
const char* const kNames[kNameCount] = {
#include "LibusbKNames.inc"
};
#undef QIR_LIBUSBK_NAME

namespace {

TLibUsbK g_lib;
std::string g_loadError;

int IndexOf(const char* name) {
  for (size_t i = 0; i < kNameCount; ++i)
    if (std::strcmp(kNames[i], name) == 0) return static_cast<int>(i);
  return -1;
}

template <typename F>
F* Typed(const char* name) {
  return reinterpret_cast<F*>(Entry(name));
}

bool Bind(platform::LibHandle module) {
  g_lib = TLibUsbK{};
  // LoadLibraryA reports failure as a handle below 32, null included.
  if (reinterpret_cast<uintptr_t>(module) < 32) {
    g_loadError = platform::Describe(platform::LastError());
    return false;
  }
  g_lib.module = module;
  bool all = true;
  size_t missing = 0;
  for (size_t i = 0; i < kNameCount; ++i) {
    g_lib.entries[i] = platform::FindSymbol(module, kNames[i]);
    if (!g_lib.entries[i]) {
      if (missing++ == 0) g_loadError = std::string("it lacks ") + kNames[i];
      all = false;
    }
  }
  if (missing > 1) g_loadError += " and " + std::to_string(missing - 1) + " other names";
  g_lib.usable = all;
  g_lib.LstK_Init = Typed<LstK_Init_t>("LstK_Init");
  g_lib.LstK_Count = Typed<LstK_Count_t>("LstK_Count");
  g_lib.LstK_MoveNext = Typed<LstK_MoveNext_t>("LstK_MoveNext");
  g_lib.LstK_Free = Typed<LstK_Free_t>("LstK_Free");
  g_lib.UsbK_Init = Typed<UsbK_Init_t>("UsbK_Init");
  g_lib.LibK_LoadDriverAPI = Typed<LibK_LoadDriverAPI_t>("LibK_LoadDriverAPI");
  return all;
}

}  // namespace

const TLibUsbK& LibUsbK() { return g_lib; }

void* Entry(const char* name) {
  int i = IndexOf(name);
  return i < 0 ? nullptr : g_lib.entries[i];
}

}  // namespace qir::usbk

namespace qir {

bool LoadLibUsbK() {
  FreeLibUsbK();
  usbk::g_loadError.clear();
  return usbk::Bind(platform::LoadLib("libusbK.dll"));
}

bool LoadLibUsbKFromPath(const std::string& path) {
  FreeLibUsbK();
  usbk::g_loadError.clear();
  return usbk::Bind(platform::LoadLibFromPath(path));
}

void FreeLibUsbK() {
  // An unusable module stays loaded: nothing was ever called in it.
  if (usbk::g_lib.usable) platform::FreeLib(usbk::g_lib.module);
  usbk::g_lib = usbk::TLibUsbK{};
}

bool LibUsbKUsable() { return usbk::g_lib.usable; }

std::string LibUsbKPath() { return platform::LibPath(usbk::g_lib.module); }

std::string LibUsbKLoadError() { return usbk::g_loadError; }

}  // namespace qir
