// The serial device list: boxes behind the USB-serial driver that are
// attached now, found in the registry only (no port is opened).
#include <algorithm>
#include <cstdio>

#include "TRegistry.h"
#include "UnitCOM.h"

namespace qir {

namespace {

bool SameTextIn(const TStrings& list, const std::string& text) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& line) { return SameTextNoCase(line, text); });
}

std::string EnumerationKey() {
  char ids[32];
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", kBoxVendorId, kBoxProductId);
  return std::string("\\SYSTEM\\CurrentControlSet\\Enum\\USB\\") + ids;
}

// Value names of SERIALCOMM become port names, last to first; an error
// ends the walk and leaves the lines as far as it got.
void GatherPresentPorts(TRegistry& reg, TStrings& ports) {
  try {
    if (!reg.OpenKeyReadOnly("\\HARDWARE\\DEVICEMAP\\SERIALCOMM")) return;
    reg.GetValueNames(ports);
    for (size_t i = ports.size(); i-- > 0;) {
      std::string text;
      if (ports[i].find("USBSER") != std::string::npos) text = reg.ReadString(ports[i]);
      if (text.compare(0, 3, "COM") != 0) text.clear();
      if (text.empty()) ports.erase(ports.begin() + static_cast<std::ptrdiff_t>(i));
      else ports[i] = text;
    }
  } catch (const ERegistryException&) {
    // Ends the stage; what was gathered stays.
  }
}

void GatherInstances(TRegistry& reg, const TStrings& ports, TStrings& list) {
  const std::string enumKey = EnumerationKey();
  TStrings instances;
  try {
    if (!reg.OpenKeyReadOnly(enumKey)) return;
    reg.GetKeyNames(instances);
    for (const auto& id : instances) {
      if (!reg.OpenKeyReadOnly(enumKey + "\\" + id)) continue;
      const std::string service = UpperCase(reg.ReadString("Service"));
      const std::string friendly = UpperCase(reg.ReadString("FriendlyName"));
      const auto com = friendly.find("(COM");
      if (service != "USBSER" || com == std::string::npos) continue;
      std::string port = friendly.substr(com + 1);
      const auto close = port.find(')');
      if (close != std::string::npos) port.erase(close);
      if (SameTextIn(ports, port)) list.push_back(id + " [" + port + "]");
    }
  } catch (const ERegistryException&) {
    // Ends the stage; the entries appended so far stay.
  }
}

}  // namespace

void TCOMPort::ListComDevices(TStrings* list) {
  if (!list) return;
  list->clear();
  TRegistry reg;
  TStrings ports;
  GatherPresentPorts(reg, ports);
  GatherInstances(reg, ports, *list);
  reg.CloseKey();
}

}  // namespace qir
