// The system's USB devices through libudev: every tty device with a USB
// device among its parents, whichever kernel driver made it (cdc_acm,
// ftdi_sio, ...), and the USB devices without one, for the USB path. udev is
// asked afresh on each call, so a box plugged in or pulled shows at the next
// list.
#include <libudev.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "linux/SystemBoxes.h"
#include "qir/platform/Boxes.h"

namespace qir::platform::systembox {

namespace {

unsigned HexAttribute(udev_device* dev, const char* name) {
  const char* text = udev_device_get_sysattr_value(dev, name);
  return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 16)) : 0;
}

// A serial number that the entry form can carry ("<id> [COMn]"): printable,
// without blanks or brackets. Anything else counts as none.
bool UsableSerial(std::string_view s) {
  return !s.empty() && s.size() < 128 && std::all_of(s.begin(), s.end(), [](char c) {
    return c > ' ' && c < 0x7F && c != '[' && c != ']';
  });
}

std::string ByIdLink(udev_device* tty) {
  // DEVLINKS is one property with every link, blank-separated.
  const char* links = udev_device_get_property_value(tty, "DEVLINKS");
  std::string_view rest = links ? links : "";
  constexpr std::string_view kById = "/dev/serial/by-id/";
  while (!rest.empty()) {
    size_t end = rest.find(' ');
    std::string_view link = rest.substr(0, end);
    if (link.substr(0, kById.size()) == kById) return std::string(link);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return {};
}

std::string SerialKey(udev_device* usb, const char* serial) {
  return std::to_string(HexAttribute(usb, "idVendor")) + ":" +
         std::to_string(HexAttribute(usb, "idProduct")) + ":" + serial;
}

// The serial numbers that more than one attached USB device of the same ids
// carries (clones, a batch programmed alike): the bus path must tell those
// boxes apart, or the second could never be reached.
using SharedSerials = std::unordered_set<std::string>;

// The serial number, or the bus path for a device without a usable one,
// and both for one whose number another device shares.
std::string IdOf(udev_device* usb, const SharedSerials& shared) {
  const char* serial = udev_device_get_sysattr_value(usb, "serial");
  const char* busPath = udev_device_get_sysname(usb);
  const std::string path = busPath ? busPath : "";
  if (!serial || !UsableSerial(serial)) return path;
  if (shared.count(SerialKey(usb, serial))) return path.empty() ? "" : serial + ("@" + path);
  return serial;
}

// Fills `out` from one tty; false for a tty without a node or a USB device.
bool Describe(udev_device* tty, const SharedSerials& shared, UsbTty& out, std::string& usbPath) {
  const char* node = udev_device_get_devnode(tty);
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (!node || !usb) return false;
  out.vendorId = HexAttribute(usb, "idVendor");
  out.productId = HexAttribute(usb, "idProduct");
  out.id = IdOf(usb, shared);
  out.tty = node;
  out.byId = ByIdLink(tty);
  // udev's own note of the driver, else the first parent bound to one.
  if (const char* driver = udev_device_get_property_value(tty, "ID_USB_DRIVER"))
    out.driver = driver;
  for (udev_device* p = udev_device_get_parent(tty); p && p != usb && out.driver.empty();
       p = udev_device_get_parent(p)) {
    if (const char* driver = udev_device_get_driver(p)) out.driver = driver;
  }
  usbPath = udev_device_get_syspath(usb);
  return !out.id.empty();
}

// Calls `each` with every device of a subsystem that udev knows now.
template <typename F>
void ForEachDevice(udev* u, const char* subsystem, F each) {
  udev_enumerate* e = udev_enumerate_new(u);
  if (e && udev_enumerate_add_match_subsystem(e, subsystem) >= 0 &&
      udev_enumerate_scan_devices(e) >= 0) {
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
      if (!dev) continue;
      each(dev);
      udev_device_unref(dev);
    }
  }
  if (e) udev_enumerate_unref(e);
}

bool IsUsbDevice(udev_device* dev) {
  const char* type = udev_device_get_devtype(dev);
  return type && std::string_view(type) == "usb_device";
}

SharedSerials FindSharedSerials(udev* u) {
  std::unordered_set<std::string> seen;
  SharedSerials shared;
  ForEachDevice(u, "usb", [&](udev_device* usb) {
    const char* serial = udev_device_get_sysattr_value(usb, "serial");
    if (!IsUsbDevice(usb) || !serial || !UsableSerial(serial)) return;
    std::string key = SerialKey(usb, serial);
    if (!seen.insert(key).second) shared.insert(std::move(key));
  });
  return shared;
}

// The syspaths of the USB devices that have a tty, and the ttys themselves.
std::vector<UsbTty> ScanTtys(udev* u, const SharedSerials& shared,
                             std::set<std::string>& usbPaths) {
  std::vector<UsbTty> ttys;
  ForEachDevice(u, "tty", [&](udev_device* tty) {
    UsbTty t;
    std::string usbPath;
    if (Describe(tty, shared, t, usbPath) && usbPaths.insert(usbPath).second)
      ttys.push_back(std::move(t));
  });
  return ttys;
}

}  // namespace

std::vector<UsbTty> ListUsbTtys() {
  udev* u = udev_new();
  if (!u) return {};
  std::set<std::string> usbPaths;
  std::vector<UsbTty> ttys = ScanTtys(u, systembox::FindSharedSerials(u), usbPaths);
  udev_unref(u);
  return ttys;
}

}  // namespace qir::platform::systembox

namespace qir::platform {

std::vector<UsbDevice> ListUsbDevicesWithoutTty() {
  std::vector<UsbDevice> devices;
  if (AttachedBoxSource() != BoxSource::System) return devices;
  udev* u = udev_new();
  if (!u) return devices;
  std::set<std::string> withTty;
  const systembox::SharedSerials shared = systembox::FindSharedSerials(u);
  systembox::ScanTtys(u, shared, withTty);
  systembox::ForEachDevice(u, "usb", [&](udev_device* usb) {
    const char* node = udev_device_get_devnode(usb);
    if (!systembox::IsUsbDevice(usb) || !node || withTty.count(udev_device_get_syspath(usb)))
      return;
    UsbDevice d{systembox::HexAttribute(usb, "idVendor"), systembox::HexAttribute(usb, "idProduct"),
                systembox::IdOf(usb, shared), node};
    if (!d.id.empty()) devices.push_back(std::move(d));
  });
  udev_unref(u);
  return devices;
}

}  // namespace qir::platform
