// Our libusbK on the real system, over libusb-1.0. A box's interfaces are
// claimed as the channel first uses them; libusb detaches a kernel driver
// that holds one for as long as it is claimed and gives it back on release,
// so closing the channel leaves the box as it was. Transfers are
// synchronous, with the pipe timeouts set through SetPipePolicy. errno
// carries the reason of a failure, as in the rest of this library.
#include "UsbkSystem.h"

#include <libusb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "PipePolicy.h"
#include "qir/platform/Boxes.h"

namespace qir::usbk::system {

namespace {

BOOL Fail(int error) {
  errno = error;
  return kFalse;
}

int ErrnoOf(int usbError) {
  switch (usbError) {
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_OVERFLOW: return EOVERFLOW;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ENOTSUP;
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    default: return EIO;
  }
}

struct Device {
  libusb_device_handle* usb = nullptr;
  libusb_config_descriptor* config = nullptr;
  int selected = 0;                      // interface index
  std::set<int> claimed;                 // interface numbers
  std::map<uint8_t, uint32_t> timeouts;  // pipe id -> ms, 0 without limit
};

std::mutex g_mutex;
libusb_context* g_context = nullptr;
std::set<Device*> g_devices;

// One context for the library's life, ended when the library is unloaded
// (the binding frees it at program end) unless a device is still open.
libusb_context* Context() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_context && libusb_init(&g_context) != 0) g_context = nullptr;
  return g_context;
}

struct ContextEnd {
  ~ContextEnd() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_context && g_devices.empty()) libusb_exit(g_context);
    g_context = nullptr;
  }
} g_contextEnd;

Device* Find(KUSB_HANDLE h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* d = static_cast<Device*>(h);
  return g_devices.count(d) ? d : nullptr;
}

void CopyText(char (&field)[KLST_STRING_MAX_LEN], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

constexpr char kNodePrefix[] = "/dev/bus/usb/";

// "/dev/bus/usb/001/010" -> bus 1, address 10.
bool BusAndAddress(const char* node, unsigned& bus, unsigned& address) {
  return std::strncmp(node, kNodePrefix, sizeof kNodePrefix - 1) == 0 &&
         std::sscanf(node + sizeof kNodePrefix - 1, "%u/%u", &bus, &address) == 2;
}

libusb_device_handle* OpenAt(unsigned bus, unsigned address, int& error) {
  libusb_context* ctx = Context();
  error = LIBUSB_ERROR_NO_DEVICE;
  if (!ctx) return nullptr;
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  libusb_device_handle* handle = nullptr;
  for (ssize_t i = 0; i < n; ++i) {
    if (libusb_get_bus_number(list[i]) != bus || libusb_get_device_address(list[i]) != address)
      continue;
    error = libusb_open(list[i], &handle);
    break;
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  return handle;
}

const libusb_interface_descriptor* Selected(const Device& d) {
  if (d.selected >= d.config->bNumInterfaces || d.config->interface[d.selected].num_altsetting < 1)
    return nullptr;
  return &d.config->interface[d.selected].altsetting[0];
}

const libusb_endpoint_descriptor* Endpoint(const Device& d, uint8_t pipeId) {
  const libusb_interface_descriptor* alt = Selected(d);
  for (int i = 0; alt && i < alt->bNumEndpoints; ++i)
    if (alt->endpoint[i].bEndpointAddress == pipeId) return &alt->endpoint[i];
  return nullptr;
}

// Claims an interface once, detaching whatever kernel driver holds it.
bool Claim(Device& d, int number) {
  if (d.claimed.count(number)) return true;
  int r = libusb_claim_interface(d.usb, number);
  if (r != 0) return Fail(ErrnoOf(r));
  d.claimed.insert(number);
  return true;
}

BOOL Done(int result, UINT* transferred, int count) {
  if (result == LIBUSB_ERROR_TIMEOUT) return Fail(ETIMEDOUT);
  if (result < 0) return Fail(ErrnoOf(result));
  if (transferred) *transferred = static_cast<UINT>(count);
  return kTrue;
}

}  // namespace

void Enumerate(std::vector<std::unique_ptr<KLST_DEVINFO>>& elements) {
  for (const auto& dev : platform::ListUsbDevicesWithoutTty()) {
    if (dev.id.size() >= KLST_STRING_MAX_LEN || dev.node.size() >= KLST_STRING_MAX_LEN) continue;
    auto info = std::make_unique<KLST_DEVINFO>();
    std::memset(info.get(), 0, sizeof *info);
    info->Common.Vid = static_cast<INT>(dev.vendorId);
    info->Common.Pid = static_cast<INT>(dev.productId);
    info->Common.MI = -1;
    CopyText(info->Common.InstanceID, dev.id);
    info->DriverID = KUSB_DRVID_LIBUSBK;
    char ids[40];
    std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X\\", dev.vendorId, dev.productId);
    CopyText(info->DeviceID, ids + dev.id);
    CopyText(info->Service, "libusb");
    CopyText(info->DevicePath, dev.node);
    CopyText(info->SerialNumber, dev.id);
    info->Connected = kTrue;
    unsigned bus = 0, address = 0;
    if (BusAndAddress(dev.node.c_str(), bus, address)) {
      info->BusNumber = static_cast<INT>(bus);
      info->DeviceAddress = static_cast<INT>(address);
    }
    elements.push_back(std::move(info));
  }
}

bool IsSystemElement(const KLST_DEVINFO& info) {
  return std::strncmp(info.DevicePath, kNodePrefix, sizeof kNodePrefix - 1) == 0;
}

bool Owns(KUSB_HANDLE handle) { return Find(handle) != nullptr; }

BOOL Init(KUSB_HANDLE* handle, const KLST_DEVINFO& info) {
  char node[KLST_STRING_MAX_LEN + 1] = {};
  std::memcpy(node, info.DevicePath, KLST_STRING_MAX_LEN);
  unsigned bus = 0, address = 0;
  if (!BusAndAddress(node, bus, address)) return Fail(EINVAL);
  int error = 0;
  auto d = std::make_unique<Device>();
  d->usb = OpenAt(bus, address, error);
  if (!d->usb) return Fail(ErrnoOf(error));
  libusb_set_auto_detach_kernel_driver(d->usb, 1);
  int r = libusb_get_active_config_descriptor(libusb_get_device(d->usb), &d->config);
  if (r != 0) {
    libusb_close(d->usb);
    return Fail(ErrnoOf(r));
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  *handle = d.get();
  g_devices.insert(d.release());
  return kTrue;
}

BOOL Free(KUSB_HANDLE handle) {
  std::unique_ptr<Device> d;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* p = static_cast<Device*>(handle);
    if (!g_devices.erase(p)) return Fail(EINVAL);
    d.reset(p);
  }
  // Releasing gives each interface back to the kernel driver it was taken from.
  for (int number : d->claimed) libusb_release_interface(d->usb, number);
  libusb_free_config_descriptor(d->config);
  libusb_close(d->usb);
  return kTrue;
}

BOOL SelectInterface(KUSB_HANDLE handle, UCHAR numberOrIndex, BOOL isIndex) {
  Device* d = Find(handle);
  if (!d) return Fail(EINVAL);
  for (int i = 0; i < d->config->bNumInterfaces; ++i) {
    const libusb_interface& iface = d->config->interface[i];
    if (iface.num_altsetting < 1) continue;
    if (isIndex ? i == numberOrIndex : iface.altsetting[0].bInterfaceNumber == numberOrIndex) {
      d->selected = i;
      return kTrue;
    }
  }
  return Fail(ENOENT);
}

BOOL QueryPipe(KUSB_HANDLE handle, UCHAR altSetting, UCHAR pipeIndex,
               WINUSB_PIPE_INFORMATION* info) {
  Device* d = Find(handle);
  if (!d || !info) return Fail(EINVAL);
  const libusb_interface_descriptor* alt = Selected(*d);
  if (altSetting != 0 || !alt || pipeIndex >= alt->bNumEndpoints) return Fail(ENOENT);
  const libusb_endpoint_descriptor& e = alt->endpoint[pipeIndex];
  // The transfer type's two bits number the types as USBD_PIPE_TYPE does.
  info->PipeType = static_cast<USBD_PIPE_TYPE>(e.bmAttributes & 0x03);
  info->PipeId = e.bEndpointAddress;
  info->MaximumPacketSize = e.wMaxPacketSize;
  info->Interval = e.bInterval;
  return kTrue;
}

BOOL SetPipePolicy(KUSB_HANDLE handle, UCHAR pipeId, UINT type, UINT length, PVOID value) {
  Device* d = Find(handle);
  if (!d || !value) return Fail(EINVAL);
  if (pipeId != 0 && !Endpoint(*d, pipeId)) return Fail(EINVAL);
  return ApplyPipePolicy(d->timeouts, pipeId, type, length, value) ? kTrue : Fail(EINVAL);
}

BOOL ControlTransfer(KUSB_HANDLE handle, WINUSB_SETUP_PACKET setup, UCHAR* buffer, UINT length,
                     UINT* transferred) {
  if (transferred) *transferred = 0;
  Device* d = Find(handle);
  if (!d) return Fail(EINVAL);
  const UINT n = std::min<UINT>(length, setup.Length);
  if (n && !buffer) return Fail(EINVAL);
  // A request to an interface needs that interface claimed (usbfs).
  constexpr uint8_t kRecipientMask = 0x1F, kInterface = 0x01;
  if ((setup.RequestType & kRecipientMask) == kInterface && !Claim(*d, setup.Index & 0xFF))
    return kFalse;
  int r = libusb_control_transfer(d->usb, setup.RequestType, setup.Request, setup.Value,
                                  setup.Index, buffer, static_cast<uint16_t>(n), d->timeouts[0]);
  return Done(r, transferred, r);
}

BOOL Transfer(KUSB_HANDLE handle, UCHAR pipeId, UCHAR* buffer, UINT length, UINT* transferred) {
  if (transferred) *transferred = 0;
  Device* d = Find(handle);
  if (!d || (length && !buffer)) return Fail(EINVAL);
  const libusb_endpoint_descriptor* e = Endpoint(*d, pipeId);
  const int type = e ? (e->bmAttributes & 0x03) : -1;
  if (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT)
    return Fail(EINVAL);
  if (!Claim(*d, Selected(*d)->bInterfaceNumber)) return kFalse;
  int done = 0;
  const unsigned timeout = d->timeouts[pipeId];
  int r =
      type == LIBUSB_TRANSFER_TYPE_BULK
          ? libusb_bulk_transfer(d->usb, pipeId, buffer, static_cast<int>(length), &done, timeout)
          : libusb_interrupt_transfer(d->usb, pipeId, buffer, static_cast<int>(length), &done,
                                      timeout);
  return Done(r, transferred, done);
}

BOOL FlushPipe(KUSB_HANDLE handle, UCHAR pipeId) {
  Device* d = Find(handle);
  if (!d) return Fail(EINVAL);
  // Nothing is buffered on our side: every transfer is synchronous.
  return Endpoint(*d, pipeId) ? kTrue : Fail(EINVAL);
}

}  // namespace qir::usbk::system
