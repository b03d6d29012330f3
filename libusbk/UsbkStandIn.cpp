// Our libusbK: the 105 names of the Windows library (names.txt) with C
// linkage. What the USB channel calls works on its devices, every other name
// fails as not implemented. On Linux its devices follow the programs' one
// rule for the attached boxes (qir/platform/Boxes.h): with QIR_PREFIX set,
// the simulator's (see sim/usb/UsbWire.h); without it, the system's, through
// libusb (UsbkSystem.cpp); errno plays the part of the Win32 last error. The
// Windows build, for the runs under Wine, serves the simulator's only: real
// boxes there have the vendor's library. StandInHost.h holds the difference.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PipePolicy.h"
#include "StandInHost.h"
#include "UsbWire.h"
#include "libusbK.h"

#if !defined(_WIN32)
#include "UsbkSystem.h"
#include "qir/platform/Boxes.h"
#define QIR_SYSTEM_USB 1
#endif

using namespace qir::usbk;
using standin::Err;
using standin::Fail;
namespace wire = qir::sim::usbwire;
namespace fs = std::filesystem;

#if defined(_WIN32)
#define QIR_EXPORT extern "C" __declspec(dllexport)
#else
#define QIR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct DeviceList {
  std::vector<std::unique_ptr<KLST_DEVINFO>> elements;
  size_t next = 0;
};

struct Device {
  standin::Link link;
  std::vector<wire::Interface> interfaces;
  size_t selected = 0;
  std::map<uint8_t, uint32_t> timeouts;  // pipe id -> ms, 0 without limit
};

// Handles are checked against what we handed out, so a stale or foreign
// handle fails instead of crashing.
std::mutex g_mutex;
std::set<DeviceList*> g_lists;
std::set<Device*> g_devices;

DeviceList* FindList(KLST_HANDLE h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* l = static_cast<DeviceList*>(h);
  return g_lists.count(l) ? l : nullptr;
}

Device* FindDevice(KUSB_HANDLE h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* d = static_cast<Device*>(h);
  return g_devices.count(d) ? d : nullptr;
}

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream f(PathOf(path), std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

void CopyText(char (&field)[KLST_STRING_MAX_LEN], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

const wire::Pipe* FindPipe(const Device& d, uint8_t id) {
  if (d.selected >= d.interfaces.size()) return nullptr;
  for (const wire::Pipe& p : d.interfaces[d.selected].pipes)
    if (p.id == id) return &p;
  return nullptr;
}

int ReplyWait(uint32_t timeout) {
  // The device answers within the pipe timeout; the slack only guards
  // against a device that hangs.
  return timeout == 0 ? -1 : static_cast<int>(timeout) + 2000;
}

// Sends a request and reads its reply header; the connection is dropped on
// a broken exchange, since the stream can no longer be trusted.
bool Exchange(Device& d, const wire::RequestHeader& h, const void* payload, size_t size,
              wire::ReplyHeader& reply, uint32_t wait) {
  if (!d.link.IsOpen()) return Fail(Err::NoDevice);
  if (!d.link.Send(&h, sizeof h) || (size && !d.link.Send(payload, size)) ||
      !d.link.Receive(&reply, sizeof reply, ReplyWait(wait))) {
    d.link.Close();
    return Fail(Err::NoDevice);
  }
  return true;
}

bool ReceivePayload(Device& d, void* buffer, size_t size, size_t capacity) {
  std::vector<uint8_t> tmp(size);
  if (size && !d.link.Receive(tmp.data(), size, 2000)) {
    d.link.Close();
    return Fail(Err::NoDevice);
  }
  if (size > capacity) return Fail(Err::Overflow);
  if (size) std::memcpy(buffer, tmp.data(), size);
  return true;
}

}  // namespace

// Device list ----------------------------------------------------------

// The simulator's devices: one folder each, with its descriptor.
static void ListSimulatorDevices(std::vector<std::unique_ptr<KLST_DEVINFO>>& elements) {
  std::string root = standin::BusRoot();
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(root), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = Utf8Of(it->path().filename());
    if (name.empty() || name[0] == '.') continue;
    std::string folder = root + "/" + name;
    std::string text;
    wire::Descriptor desc;
    // A folder without its descriptor holds a device that is off the bus.
    if (!ReadFile(folder + "/" + wire::kDescriptorFile, text) || !wire::ParseDescriptor(text, desc))
      continue;
    if (folder.size() >= KLST_STRING_MAX_LEN || desc.instanceId.size() >= KLST_STRING_MAX_LEN)
      continue;
    auto info = std::make_unique<KLST_DEVINFO>();
    std::memset(info.get(), 0, sizeof *info);
    info->Common.Vid = desc.vid;
    info->Common.Pid = desc.pid;
    info->Common.MI = -1;
    CopyText(info->Common.InstanceID, desc.instanceId);
    info->DriverID = desc.driverId;
    char ids[40];
    std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X\\", desc.vid, desc.pid);
    CopyText(info->DeviceID, ids + desc.instanceId);
    CopyText(info->Service, "libusbK");
    CopyText(info->DevicePath, folder);
    CopyText(info->SerialNumber, desc.instanceId);
    info->Connected = kTrue;
    elements.push_back(std::move(info));
  }
}

QIR_EXPORT BOOL KUSB_API LstK_Init(KLST_HANDLE* list, INT flags) {
  if (!list) return Fail(Err::Invalid);
  *list = nullptr;
  auto l = std::make_unique<DeviceList>();
#ifdef QIR_SYSTEM_USB
  if (qir::platform::AttachedBoxSource() == qir::platform::BoxSource::System)
    qir::usbk::system::Enumerate(l->elements);
  else
#endif
    ListSimulatorDevices(l->elements);
  std::lock_guard<std::mutex> lock(g_mutex);
  *list = l.get();
  g_lists.insert(l.release());
  return kTrue;
}

QIR_EXPORT BOOL KUSB_API LstK_Count(KLST_HANDLE list, UINT* count) {
  DeviceList* l = FindList(list);
  if (!l || !count) return Fail(Err::Invalid);
  *count = static_cast<UINT>(l->elements.size());
  return kTrue;
}

QIR_EXPORT BOOL KUSB_API LstK_MoveNext(KLST_HANDLE list, KLST_DEVINFO_HANDLE* element) {
  DeviceList* l = FindList(list);
  if (element) *element = nullptr;
  if (!l) return Fail(Err::Invalid);
  if (l->next >= l->elements.size()) return Fail(Err::NoMoreItems);
  KLST_DEVINFO* info = l->elements[l->next++].get();
  if (element) *element = info;
  return kTrue;
}

QIR_EXPORT BOOL KUSB_API LstK_Free(KLST_HANDLE list) {
  std::unique_ptr<DeviceList> l;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* p = static_cast<DeviceList*>(list);
    if (!g_lists.erase(p)) return Fail(Err::Invalid);
    l.reset(p);
  }
  return kTrue;
}

// Interface handles ----------------------------------------------------

QIR_EXPORT BOOL KUSB_API UsbK_Init(KUSB_HANDLE* handle, KLST_DEVINFO_HANDLE info) {
  if (!handle || !info) return Fail(Err::Invalid);
#ifdef QIR_SYSTEM_USB
  if (qir::usbk::system::IsSystemElement(*info)) return qir::usbk::system::Init(handle, *info);
#endif
  *handle = nullptr;
  char path[KLST_STRING_MAX_LEN + 1] = {};
  std::memcpy(path, info->DevicePath, KLST_STRING_MAX_LEN);
  std::string text;
  wire::Descriptor desc;
  if (!ReadFile(std::string(path) + "/" + wire::kDescriptorFile, text) ||
      !wire::ParseDescriptor(text, desc))
    return Fail(Err::NoDevice);
  auto d = std::make_unique<Device>();
  if (!d->link.Connect(desc)) return Fail(Err::NoDevice);
  d->interfaces = std::move(desc.interfaces);
  wire::RequestHeader h;
  h.op = wire::kHello;
  wire::ReplyHeader reply;
  if (!Exchange(*d, h, nullptr, 0, reply, 1000) || reply.status != 0) return Fail(Err::NoDevice);
  std::lock_guard<std::mutex> lock(g_mutex);
  *handle = d.get();
  g_devices.insert(d.release());
  return kTrue;
}

QIR_EXPORT BOOL KUSB_API UsbK_Free(KUSB_HANDLE handle) {
#ifdef QIR_SYSTEM_USB
  if (qir::usbk::system::Owns(handle)) return qir::usbk::system::Free(handle);
#endif
  std::unique_ptr<Device> d;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* p = static_cast<Device*>(handle);
    if (!g_devices.erase(p)) return Fail(Err::Invalid);
    d.reset(p);
  }
  return kTrue;
}

QIR_EXPORT BOOL KUSB_API UsbK_SelectInterface(KUSB_HANDLE handle, UCHAR numberOrIndex,
                                              BOOL isIndex) {
#ifdef QIR_SYSTEM_USB
  if (qir::usbk::system::Owns(handle))
    return qir::usbk::system::SelectInterface(handle, numberOrIndex, isIndex);
#endif
  Device* d = FindDevice(handle);
  if (!d) return Fail(Err::Invalid);
  // Our devices number their interfaces by position.
  if (numberOrIndex >= d->interfaces.size()) return Fail(Err::NoMoreItems);
  d->selected = numberOrIndex;
  return kTrue;
}

QIR_EXPORT BOOL KUSB_API UsbK_QueryPipe(KUSB_HANDLE handle, UCHAR altSetting, UCHAR pipeIndex,
                                        WINUSB_PIPE_INFORMATION* info) {
#ifdef QIR_SYSTEM_USB
  if (qir::usbk::system::Owns(handle))
    return qir::usbk::system::QueryPipe(handle, altSetting, pipeIndex, info);
#endif
  Device* d = FindDevice(handle);
  if (!d || !info) return Fail(Err::Invalid);
  if (altSetting != 0 || d->selected >= d->interfaces.size()) return Fail(Err::NoMoreItems);
  const auto& pipes = d->interfaces[d->selected].pipes;
  if (pipeIndex >= pipes.size()) return Fail(Err::NoMoreItems);
  const wire::Pipe& p = pipes[pipeIndex];
  info->PipeType = static_cast<USBD_PIPE_TYPE>(p.type);
  info->PipeId = p.id;
  info->MaximumPacketSize = p.maxPacket;
  info->Interval = p.type == wire::kInterrupt ? 1 : 0;
  return kTrue;
}

QIR_EXPORT BOOL KUSB_API UsbK_SetPipePolicy(KUSB_HANDLE handle, UCHAR pipeId, UINT type,
                                            UINT length, PVOID value) {
#ifdef QIR_SYSTEM_USB
  if (qir::usbk::system::Owns(handle))
    return qir::usbk::system::SetPipePolicy(handle, pipeId, type, length, value);
#endif
  Device* d = FindDevice(handle);
  if (!d || !value) return Fail(Err::Invalid);
  if (pipeId != 0 && !FindPipe(*d, pipeId)) return Fail(Err::Invalid);
  return qir::usbk::ApplyPipePolicy(d->timeouts, pipeId, type, length, value) ? kTrue
                                                                              : Fail(Err::Invalid);
}

QIR_EXPORT BOOL KUSB_API UsbK_ControlTransfer(KUSB_HANDLE handle, WINUSB_SETUP_PACKET setup,
                                              UCHAR* buffer, UINT length, UINT* transferred,
                                              LPOVERLAPPED overlapped) {
  if (transferred) *transferred = 0;
#ifdef QIR_SYSTEM_USB
  if (qir::usbk::system::Owns(handle)) {
    if (overlapped) return Fail(Err::NotSupported);
    return qir::usbk::system::ControlTransfer(handle, setup, buffer, length, transferred);
  }
#endif
  Device* d = FindDevice(handle);
  if (!d) return Fail(Err::Invalid);
  if (overlapped) return Fail(Err::NotSupported);
  bool in = setup.RequestType & 0x80;
  UINT n = std::min<UINT>(length, setup.Length);
  if (n && !buffer) return Fail(Err::Invalid);
  std::vector<uint8_t> payload(8);
  std::memcpy(payload.data(), &setup, 8);
  if (!in) payload.insert(payload.end(), buffer, buffer + n);
  wire::RequestHeader h;
  h.op = wire::kControlRequest;
  h.timeout = d->timeouts[0];
  h.length = static_cast<uint32_t>(payload.size());
  wire::ReplyHeader reply;
  if (!Exchange(*d, h, payload.data(), payload.size(), reply, h.timeout)) return kFalse;
  if (in && !ReceivePayload(*d, buffer, reply.length, n)) return kFalse;
  if (reply.status != 0) return standin::FailStatus(reply.status);
  if (transferred) *transferred = in ? reply.length : n;
  return kTrue;
}

namespace {

BOOL Transfer(KUSB_HANDLE handle, UCHAR pipeId, UCHAR* buffer, UINT length, UINT* transferred,
              LPOVERLAPPED overlapped, bool in) {
  if (transferred) *transferred = 0;
#ifdef QIR_SYSTEM_USB
  if (qir::usbk::system::Owns(handle) && ((pipeId & 0x80) != 0) == in) {
    if (overlapped) return Fail(Err::NotSupported);
    return qir::usbk::system::Transfer(handle, pipeId, buffer, length, transferred);
  }
#endif
  Device* d = FindDevice(handle);
  if (!d || (length && !buffer)) return Fail(Err::Invalid);
  if (overlapped) return Fail(Err::NotSupported);
  const wire::Pipe* p = FindPipe(*d, pipeId);
  if (!p || ((pipeId & 0x80) != 0) != in || (p->type != wire::kBulk && p->type != wire::kInterrupt))
    return Fail(Err::Invalid);
  wire::RequestHeader h;
  h.op = in ? wire::kRead : wire::kWrite;
  h.pipe = pipeId;
  h.iface = static_cast<uint32_t>(d->selected);
  h.timeout = d->timeouts[pipeId];
  h.length = length;
  wire::ReplyHeader reply;
  if (!Exchange(*d, h, in ? nullptr : buffer, in ? 0 : length, reply, h.timeout)) return kFalse;
  if (in && !ReceivePayload(*d, buffer, reply.length, length)) return kFalse;
  if (reply.status != 0) return standin::FailStatus(reply.status);
  if (transferred) *transferred = reply.length;
  return kTrue;
}

}  // namespace

QIR_EXPORT BOOL KUSB_API UsbK_ReadPipe(KUSB_HANDLE handle, UCHAR pipeId, UCHAR* buffer, UINT length,
                                       UINT* transferred, LPOVERLAPPED overlapped) {
  return Transfer(handle, pipeId, buffer, length, transferred, overlapped, true);
}

QIR_EXPORT BOOL KUSB_API UsbK_WritePipe(KUSB_HANDLE handle, UCHAR pipeId, UCHAR* buffer,
                                        UINT length, UINT* transferred, LPOVERLAPPED overlapped) {
  return Transfer(handle, pipeId, buffer, length, transferred, overlapped, false);
}

QIR_EXPORT BOOL KUSB_API UsbK_FlushPipe(KUSB_HANDLE handle, UCHAR pipeId) {
#ifdef QIR_SYSTEM_USB
  if (qir::usbk::system::Owns(handle)) return qir::usbk::system::FlushPipe(handle, pipeId);
#endif
  Device* d = FindDevice(handle);
  if (!d) return Fail(Err::Invalid);
  if (!FindPipe(*d, pipeId)) return Fail(Err::Invalid);
  wire::RequestHeader h;
  h.op = wire::kFlush;
  h.pipe = pipeId;
  h.iface = static_cast<uint32_t>(d->selected);
  wire::ReplyHeader reply;
  if (!Exchange(*d, h, nullptr, 0, reply, 1000)) return kFalse;
  return reply.status == 0 ? kTrue : standin::FailStatus(reply.status);
}

// Everything else (the names not marked implemented in names.txt):
// exported so the binding finds every name, and failing.
// Callers are C and clean up their own arguments, so one parameterless
// definition serves every signature; intptr_t covers the BOOL, handle and
// context results alike.
#define QIR_UNSUPPORTED(name)  \
  QIR_EXPORT intptr_t name() { \
    Fail(Err::NotImplemented); \
    return 0;                  \
  }
#include "Unsupported.inc"
#undef QIR_UNSUPPORTED

// Driver table ---------------------------------------------------------

namespace {

// The unsupported members fail whatever they are passed (see above).
template <typename F>
F* As(intptr_t (*f)()) {
  return reinterpret_cast<F*>(reinterpret_cast<void (*)()>(f));
}
}  // namespace

QIR_EXPORT BOOL KUSB_API LibK_LoadDriverAPI(KUSB_DRIVER_API* api, INT driverId) {
  if (!api) return Fail(Err::Invalid);
  std::memset(api, 0, sizeof *api);
  // Every simulated device is bound to the libusbK driver.
  if (driverId != KUSB_DRVID_LIBUSBK) return Fail(Err::NotSupported);
  api->Info.DriverID = driverId;
  api->Info.FunctionCount = KUSB_FNID_COUNT;
  api->Init = UsbK_Init;
  api->Free = UsbK_Free;
  api->ClaimInterface = As<KUSB_ClaimInterface>(UsbK_ClaimInterface);
  api->ReleaseInterface = As<KUSB_ReleaseInterface>(UsbK_ReleaseInterface);
  api->SetAltInterface = As<KUSB_SetAltInterface>(UsbK_SetAltInterface);
  api->GetAltInterface = As<KUSB_GetAltInterface>(UsbK_GetAltInterface);
  api->GetDescriptor = As<KUSB_GetDescriptor>(UsbK_GetDescriptor);
  api->ControlTransfer = UsbK_ControlTransfer;
  api->SetPowerPolicy = As<KUSB_SetPowerPolicy>(UsbK_SetPowerPolicy);
  api->GetPowerPolicy = As<KUSB_GetPowerPolicy>(UsbK_GetPowerPolicy);
  api->SetConfiguration = As<KUSB_SetConfiguration>(UsbK_SetConfiguration);
  api->GetConfiguration = As<KUSB_GetConfiguration>(UsbK_GetConfiguration);
  api->ResetDevice = As<KUSB_ResetDevice>(UsbK_ResetDevice);
  api->Initialize = As<KUSB_Initialize>(UsbK_Initialize);
  api->SelectInterface = UsbK_SelectInterface;
  api->GetAssociatedInterface = As<KUSB_GetAssociatedInterface>(UsbK_GetAssociatedInterface);
  api->Clone = As<KUSB_Clone>(UsbK_Clone);
  api->QueryInterfaceSettings = As<KUSB_QueryInterfaceSettings>(UsbK_QueryInterfaceSettings);
  api->QueryDeviceInformation = As<KUSB_QueryDeviceInformation>(UsbK_QueryDeviceInformation);
  api->SetCurrentAlternateSetting =
      As<KUSB_SetCurrentAlternateSetting>(UsbK_SetCurrentAlternateSetting);
  api->GetCurrentAlternateSetting =
      As<KUSB_GetCurrentAlternateSetting>(UsbK_GetCurrentAlternateSetting);
  api->QueryPipe = UsbK_QueryPipe;
  api->SetPipePolicy = UsbK_SetPipePolicy;
  api->GetPipePolicy = As<KUSB_GetPipePolicy>(UsbK_GetPipePolicy);
  api->ReadPipe = UsbK_ReadPipe;
  api->WritePipe = UsbK_WritePipe;
  api->ResetPipe = As<KUSB_ResetPipe>(UsbK_ResetPipe);
  api->AbortPipe = As<KUSB_AbortPipe>(UsbK_AbortPipe);
  api->FlushPipe = UsbK_FlushPipe;
  api->IsoReadPipe = As<KUSB_IsoReadPipe>(UsbK_IsoReadPipe);
  api->IsoWritePipe = As<KUSB_IsoWritePipe>(UsbK_IsoWritePipe);
  api->GetCurrentFrameNumber = As<KUSB_GetCurrentFrameNumber>(UsbK_GetCurrentFrameNumber);
  api->GetOverlappedResult = As<KUSB_GetOverlappedResult>(UsbK_GetOverlappedResult);
  api->GetProperty = As<KUSB_GetProperty>(UsbK_GetProperty);
  return kTrue;
}
