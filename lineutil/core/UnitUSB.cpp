#include "UnitUSB.h"

#include <cstring>

namespace qir {

namespace {

using namespace usbk;

constexpr UCHAR kDefaultPipe = 0;

size_t InstanceLength(const char* id) {
  const void* end = std::memchr(id, 0, KLST_STRING_MAX_LEN);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - id) : KLST_STRING_MAX_LEN;
}

// A text field of the list, which may fill its array without a terminator.
template <size_t N>
std::string Field(const char (&text)[N]) {
  const void* end = std::memchr(text, 0, N);
  return std::string(text, end ? static_cast<size_t>(static_cast<const char*>(end) - text) : N);
}

bool IsBox(const KLST_DEVINFO* info) {
  return info && info->Common.Vid == static_cast<INT>(kBoxVendorId) &&
         info->Common.Pid == static_cast<INT>(kBoxProductId);
}

// InstanceID may fill all 256 characters without a terminator.
bool SameInstance(const KLST_DEVINFO* info, const std::string& name) {
  const char* id = info->Common.InstanceID;
  size_t n = InstanceLength(id);
  return n == name.size() && std::memcmp(id, name.data(), n) == 0;
}

bool DriverTableComplete(const KUSB_DRIVER_API& api) {
  return api.Free && api.ControlTransfer && api.SelectInterface && api.QueryPipe &&
         api.SetPipePolicy && api.ReadPipe && api.WritePipe && api.FlushPipe;
}

}  // namespace

TUSBPort::~TUSBPort() { Close(); }

bool TUSBPort::IsOpen() { return handle_ != nullptr; }

bool TUSBPort::Open(const std::string& name, int32_t rate, int32_t timeout) {
  using platform::ErrorKind;
  Close();
  openError_ = {};
  if (!LibUsbKUsable()) {
    openError_ = {ErrorKind::Other, 0, "libusbK.dll is not loaded", ""};
    return false;
  }
  bool listed = false;
  platform::Error refused;
  if (!FindDevice(name, listed, refused)) {
    // Not in libusbK's list (unplugged), as a serial port that is not
    // there; or listed but refused to us, with the library's reason when
    // it gave one.
    openError_ = {listed ? ErrorKind::Gone : ErrorKind::NotFound, 0, "", ""};
    if (refused.kind != ErrorKind::None) openError_ = refused;
    return false;
  }
  if (!FindPipes(timeout) || !SetUpLine(rate)) {
    openError_ = platform::SystemError();
    Close();
    return false;
  }
  return true;
}

bool TUSBPort::FindDevice(const std::string& name, bool& listed, platform::Error& refused) {
  const TLibUsbK& lib = LibUsbK();
  handle_ = nullptr;
  KLST_HANDLE list = nullptr;
  if (!lib.LstK_Init(&list, 0)) return false;
  UINT count = 0;
  bool tableLoaded = false;
  if (lib.LstK_Count(list, &count) && count > 0) {
    KLST_DEVINFO_HANDLE info = nullptr;
    while (lib.LstK_MoveNext(list, &info)) {
      if (!IsBox(info) || !SameInstance(info, name)) continue;
      listed = true;
      if (lib.UsbK_Init(&handle_, info)) {
        std::memset(&driver_, 0, sizeof driver_);
        tableLoaded = lib.LibK_LoadDriverAPI(&driver_, info->DriverID) != kFalse;
      } else {
        handle_ = nullptr;
        refused = platform::DeviceOpenError(Field(info->DevicePath));
      }
      break;
    }
  }
  lib.LstK_Free(list);
  if (handle_ && !(tableLoaded && DriverTableComplete(driver_))) ReleaseBare();
  return handle_ != nullptr;
}

void TUSBPort::ReleaseBare() {
  auto* free = driver_.Free ? driver_.Free : reinterpret_cast<KUSB_Free*>(Entry("UsbK_Free"));
  if (free) free(handle_);
  handle_ = nullptr;
}

bool TUSBPort::FindPipes(int32_t timeout) {
  if (!handle_) return false;
  bool found = false;
  for (unsigned iface = 0; iface <= 0xFF && !found; ++iface) {
    if (!driver_.SelectInterface(handle_, static_cast<UCHAR>(iface), kTrue)) break;
    inPipe_ = -1;
    outPipe_ = -1;
    for (unsigned p = 0; p <= 0xFF; ++p) {
      WINUSB_PIPE_INFORMATION info{};
      if (!driver_.QueryPipe(handle_, 0, static_cast<UCHAR>(p), &info)) break;
      if ((static_cast<UINT>(info.PipeType) & 0xFF) != UsbdPipeTypeBulk) continue;
      if (info.PipeId & 0x80) inPipe_ = info.PipeId;
      else outPipe_ = info.PipeId;
    }
    found = inPipe_ != -1 && outPipe_ != -1;
  }
  if (!found) return false;
  UINT value = static_cast<UINT>(timeout);
  for (int32_t pipe : {static_cast<int32_t>(kDefaultPipe), inPipe_, outPipe_})
    driver_.SetPipePolicy(handle_, static_cast<UCHAR>(pipe), PIPE_TRANSFER_TIMEOUT, sizeof value,
                          &value);
  return true;
}

bool TUSBPort::SetUpLine(int32_t rate) {
  // DTR and RTS on.
  WINUSB_SETUP_PACKET lineState{0x21, 0x22, 0x0003, 0, 0};
  if (!driver_.ControlTransfer(handle_, lineState, nullptr, 0, nullptr, nullptr)) return false;
  auto r = static_cast<uint32_t>(rate);
  // Rate little-endian, one stop bit, no parity, eight data bits.
  UCHAR coding[7] = {static_cast<UCHAR>(r),
                     static_cast<UCHAR>(r >> 8),
                     static_cast<UCHAR>(r >> 16),
                     static_cast<UCHAR>(r >> 24),
                     0,
                     0,
                     8};
  WINUSB_SETUP_PACKET lineCoding{0x21, 0x20, 0, 0, sizeof coding};
  return driver_.ControlTransfer(handle_, lineCoding, coding, sizeof coding, nullptr, nullptr) !=
         kFalse;
}

void TUSBPort::Close() {
  if (!handle_) return;
  driver_.Free(handle_);
  handle_ = nullptr;
}

int32_t TUSBPort::Read(uint8_t* buffer, int32_t count) {
  if (!handle_ || !buffer || count <= 0) return 0;
  UINT done = 0;
  readError_ = {};
  if (!driver_.ReadPipe(handle_, static_cast<UCHAR>(inPipe_), buffer, static_cast<UINT>(count),
                        &done, nullptr)) {
    readError_ = platform::SystemError();
    return 0;
  }
  return static_cast<int32_t>(done);
}

int32_t TUSBPort::Write(const uint8_t* buffer, int32_t count) {
  if (!handle_ || !buffer || count <= 0) return 0;
  UINT done = 0;
  // WritePipe's buffer is not const in the library's declaration, yet only read.
  if (!driver_.WritePipe(handle_, static_cast<UCHAR>(outPipe_), const_cast<uint8_t*>(buffer),
                         static_cast<UINT>(count), &done, nullptr))
    return 0;
  return static_cast<int32_t>(done);
}

bool TUSBPort::Purge() {
  if (!handle_) return false;
  return driver_.FlushPipe(handle_, static_cast<UCHAR>(inPipe_)) &&
         driver_.FlushPipe(handle_, static_cast<UCHAR>(outPipe_));
}

namespace {

// Calls `each` with every box in libusbK's list.
template <typename F>
void ForEachListedBox(F each) {
  if (!LibUsbKUsable()) return;
  const TLibUsbK& lib = LibUsbK();
  KLST_HANDLE devices = nullptr;
  if (!lib.LstK_Init(&devices, 0)) return;
  UINT count = 0;
  if (lib.LstK_Count(devices, &count) && count > 0) {
    KLST_DEVINFO_HANDLE info = nullptr;
    while (lib.LstK_MoveNext(devices, &info))
      if (IsBox(info)) each(*info);
  }
  lib.LstK_Free(devices);
}

}  // namespace

void TUSBPort::ListUsbDevices(TStrings* list) {
  if (!list) return;
  list->clear();
  ForEachListedBox([&](const KLST_DEVINFO& info) {
    const char* id = info.Common.InstanceID;
    list->emplace_back(id, InstanceLength(id));
  });
}

std::vector<TUSBPort::TListedBox> TUSBPort::ListUsbBoxes() {
  std::vector<TListedBox> boxes;
  ForEachListedBox([&](const KLST_DEVINFO& info) {
    boxes.push_back({Field(info.Common.InstanceID), Field(info.Service), Field(info.DevicePath)});
  });
  return boxes;
}

}  // namespace qir
