// The attached boxes on Linux: the stand-in when $QIR_PREFIX is set, the
// system (udev and the COM names in the user's configuration) otherwise.
// See Boxes.h for the rule and why.
#include "qir/platform/Boxes.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "linux/SystemBoxes.h"

namespace qir::platform {

using systembox::ComKey;
using systembox::UsbTty;

BoxSource AttachedBoxSource() {
  const char* prefix = std::getenv("QIR_PREFIX");
  return prefix && *prefix ? BoxSource::Registry : BoxSource::System;
}

namespace {

// The attached serial ports that `keep` accepts, ordered by COM number.
template <typename Keep>
std::vector<SerialBox> SystemSerialPorts(Keep keep) {
  std::vector<SerialBox> boxes;
  if (AttachedBoxSource() != BoxSource::System) return boxes;
  std::vector<UsbTty> ttys = systembox::ListUsbTtys();
  ttys.erase(std::remove_if(ttys.begin(), ttys.end(), [&](const UsbTty& t) { return !keep(t); }),
             ttys.end());
  std::vector<ComKey> keys;
  for (const UsbTty& t : ttys) keys.push_back({t.vendorId, t.productId, t.id});
  const std::vector<unsigned> numbers = systembox::ComNumbersFor(keys);
  for (size_t i = 0; i < ttys.size(); ++i)
    if (numbers[i] != 0)  // none was free
      boxes.push_back({ttys[i].id, "COM" + std::to_string(numbers[i]), ttys[i].tty, ttys[i].byId});
  std::sort(boxes.begin(), boxes.end(), [](const SerialBox& a, const SerialBox& b) {
    return std::stoul(a.port.substr(3)) < std::stoul(b.port.substr(3));
  });
  return boxes;
}

}  // namespace

std::vector<SerialBox> ListSerialBoxes(unsigned vendorId, unsigned productId) {
  return SystemSerialPorts(
      [&](const UsbTty& t) { return t.vendorId == vendorId && t.productId == productId; });
}

std::vector<std::string> ListSerialPortNames() {
  std::vector<std::string> names;
  for (SerialBox& b : SystemSerialPorts([](const UsbTty&) { return true; }))
    names.push_back(std::move(b.port));
  return names;
}

namespace {

// The attached tty that holds a COM name; false when none does now.
bool FindSystemPort(std::string_view port, UsbTty& found) {
  std::string_view digits = systembox::ComDigits(port);
  ComKey key;
  if (digits.empty() ||
      !systembox::ComOwner(static_cast<unsigned>(std::stoul(std::string(digits))), key))
    return false;
  for (UsbTty& t : systembox::ListUsbTtys()) {
    if (t.vendorId == key.vendorId && t.productId == key.productId && t.id == key.id) {
      found = std::move(t);
      return true;
    }
  }
  return false;
}

}  // namespace

ForgottenComNames ForgetAbsentComNames() {
  ForgottenComNames done;
  if (AttachedBoxSource() != BoxSource::System) return done;
  std::vector<ComKey> attached;
  for (const UsbTty& t : systembox::ListUsbTtys())
    attached.push_back({t.vendorId, t.productId, t.id});
  systembox::ForgetResult r = systembox::ForgetComNamesExcept(attached);
  for (unsigned n : r.forgotten) done.ports.push_back("COM" + std::to_string(n));
  done.file = std::move(r.path);
  done.error = std::move(r.error);
  return done;
}

std::string PortByIdPath(const std::string& portName) {
  UsbTty t;
  if (AttachedBoxSource() != BoxSource::System || !FindSystemPort(portName, t)) return {};
  return t.byId;
}

namespace systembox {

std::string SystemPortTty(std::string_view port) {
  UsbTty t;
  return FindSystemPort(port, t) ? t.tty : std::string();
}

}  // namespace systembox

}  // namespace qir::platform
