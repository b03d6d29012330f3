// Our libusbK's devices on the real system (no QIR_PREFIX): the USB devices
// that no kernel serial driver serves, opened through libusb-1.0. The
// exported names hand a device over here when it is one of these.
#pragma once

#include <memory>
#include <vector>

#include "libusbK.h"

namespace qir::usbk::system {

// Appends the system's devices to a device list.
void Enumerate(std::vector<std::unique_ptr<KLST_DEVINFO>>& elements);

// True for an element Enumerate made.
bool IsSystemElement(const KLST_DEVINFO& info);

// True for a handle Init gave out and Free has not taken back.
bool Owns(KUSB_HANDLE handle);

BOOL Init(KUSB_HANDLE* handle, const KLST_DEVINFO& info);
BOOL Free(KUSB_HANDLE handle);
BOOL SelectInterface(KUSB_HANDLE handle, UCHAR numberOrIndex, BOOL isIndex);
BOOL QueryPipe(KUSB_HANDLE handle, UCHAR altSetting, UCHAR pipeIndex,
               WINUSB_PIPE_INFORMATION* info);
BOOL SetPipePolicy(KUSB_HANDLE handle, UCHAR pipeId, UINT type, UINT length, PVOID value);
BOOL ControlTransfer(KUSB_HANDLE handle, WINUSB_SETUP_PACKET setup, UCHAR* buffer, UINT length,
                     UINT* transferred);
BOOL Transfer(KUSB_HANDLE handle, UCHAR pipeId, UCHAR* buffer, UINT length, UINT* transferred);
BOOL FlushPipe(KUSB_HANDLE handle, UCHAR pipeId);

}  // namespace qir::usbk::system
