#include "libusbK.h"

#include <cstdint>
#include <cstring>

#include "qir/platform/DynLib.h"

namespace qir::usbk {

const char* const kNames[kNameCount] = {
    "HotK_Init", "HotK_Free", "HotK_FreeAll",
    "IsoK_EnumPackets", "IsoK_Free", "IsoK_GetPacket", "IsoK_Init", "IsoK_ReUse",
    "IsoK_SetPacket", "IsoK_SetPackets",
    "LibK_CopyDriverAPI", "LibK_GetContext", "LibK_GetProcAddress", "LibK_GetVersion",
    "LibK_LoadDriverAPI", "LibK_SetCleanupCallback", "LibK_SetContext",
    "LibK_SetDefaultContext", "LibK_GetDefaultContext",
    "LstK_AttachInfo", "LstK_Clone", "LstK_CloneInfo", "LstK_Count", "LstK_Current",
    "LstK_DetachInfo", "LstK_Enumerate", "LstK_FindByVidPid", "LstK_Free", "LstK_FreeInfo",
    "LstK_Init", "LstK_InitEx", "LstK_MoveNext", "LstK_MoveReset", "LstK_Sync",
    "OvlK_Acquire", "OvlK_Free", "OvlK_GetEventHandle", "OvlK_Init", "OvlK_IsComplete",
    "OvlK_ReUse", "OvlK_Release", "OvlK_Wait", "OvlK_WaitOldest", "OvlK_WaitAndRelease",
    "OvlK_WaitOrCancel",
    "StmK_Free", "StmK_Init", "StmK_Read", "StmK_Start", "StmK_Stop", "StmK_Write",
    "UsbK_AbortPipe", "UsbK_ClaimInterface", "UsbK_Clone", "UsbK_ControlTransfer",
    "UsbK_FlushPipe", "UsbK_Free", "UsbK_GetAltInterface", "UsbK_GetAssociatedInterface",
    "UsbK_GetConfiguration", "UsbK_GetCurrentAlternateSetting", "UsbK_GetCurrentFrameNumber",
    "UsbK_GetDescriptor", "UsbK_GetOverlappedResult", "UsbK_GetPipePolicy",
    "UsbK_GetPowerPolicy", "UsbK_GetProperty", "UsbK_Init", "UsbK_Initialize",
    "UsbK_IsoReadPipe", "UsbK_IsoWritePipe", "UsbK_QueryDeviceInformation",
    "UsbK_QueryInterfaceSettings", "UsbK_QueryPipe", "UsbK_ReadPipe", "UsbK_ReleaseInterface",
    "UsbK_ResetDevice", "UsbK_ResetPipe", "UsbK_SelectInterface", "UsbK_SetAltInterface",
    "UsbK_SetConfiguration", "UsbK_SetCurrentAlternateSetting", "UsbK_SetPipePolicy",
    "UsbK_SetPowerPolicy", "UsbK_WritePipe",
    "WinUsb_AbortPipe", "WinUsb_ControlTransfer", "WinUsb_FlushPipe", "WinUsb_Free",
    "WinUsb_GetAssociatedInterface", "WinUsb_GetCurrentAlternateSetting",
    "WinUsb_GetDescriptor", "WinUsb_GetOverlappedResult", "WinUsb_GetPipePolicy",
    "WinUsb_GetPowerPolicy", "WinUsb_Initialize", "WinUsb_QueryDeviceInformation",
    "WinUsb_QueryInterfaceSettings", "WinUsb_QueryPipe", "WinUsb_ReadPipe",
    "WinUsb_ResetPipe", "WinUsb_SetCurrentAlternateSetting", "WinUsb_SetPipePolicy",
    "WinUsb_SetPowerPolicy", "WinUsb_WritePipe",
};

namespace {

TLibUsbK g_lib;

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
  if (reinterpret_cast<uintptr_t>(module) < 32) return false;
  g_lib.module = module;
  bool all = true;
  for (size_t i = 0; i < kNameCount; ++i) {
    g_lib.entries[i] = platform::FindSymbol(module, kNames[i]);
    if (!g_lib.entries[i]) all = false;
  }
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
  return usbk::Bind(platform::LoadLib("libusbK.dll"));
}

bool LoadLibUsbKFromPath(const std::string& path) {
  FreeLibUsbK();
  return usbk::Bind(platform::LoadLibFromPath(path));
}

void FreeLibUsbK() {
  // An unusable module stays loaded: nothing was ever called in it.
  if (usbk::g_lib.usable) platform::FreeLib(usbk::g_lib.module);
  usbk::g_lib = usbk::TLibUsbK{};
}

bool LibUsbKUsable() { return usbk::g_lib.usable; }

}  // namespace qir
