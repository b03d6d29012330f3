// The serial device list: boxes behind the USB-serial driver that are
// attached now (no port is opened). Where the platform keeps them in the
// registry (Windows, and the stand-in on Linux) the walk below finds them;
// where it knows them itself (Linux without a prefix, platform/Boxes.h) it
// names them, in the same entry form.
#include <algorithm>
#include <cstdio>

#include "TRegistry.h"
#include "UnitCOM.h"
#include "qir/platform/Boxes.h"

namespace qir {

namespace {

// "A1B2C3 [COM7]".
std::string SerialEntry(const std::string& instance, const std::string& port) {
  return instance + " [" + port + "]";
}

std::string EnumerationKey() {
  char ids[32];
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", kBoxVendorId, kBoxProductId);
  return std::string("\\SYSTEM\\CurrentControlSet\\Enum\\USB\\") + ids;
}

// Value names of SERIALCOMM become port names, last to first; an error
// ends the walk and leaves the lines as far as it got: the names not yet
// walked as they are, then the ports found. The ports are gathered apart
// and put in place once, so that many boxes cost no more each than a few.
void GatherPresentPorts(TRegistry& reg, TStrings& ports) {
  TStrings found;  // last to first
  size_t left = 0;
  try {
    if (!reg.OpenKeyReadOnly("\\HARDWARE\\DEVICEMAP\\SERIALCOMM")) return;
    reg.GetValueNames(ports);
    for (left = ports.size(); left > 0; --left) {
      std::string text;
      const std::string& name = ports[left - 1];
      if (name.find("USBSER") != std::string::npos) text = reg.ReadString(name);
      if (text.compare(0, 3, "COM") == 0) found.push_back(std::move(text));
    }
  } catch (const ERegistryException&) {
    // Ends the stage; what was gathered stays.
  }
  ports.resize(left);
  ports.insert(ports.end(), found.rbegin(), found.rend());
}

void GatherInstances(TRegistry& reg, const TStrings& ports, TStrings& list) {
  const std::string enumKey = EnumerationKey();
  // Port names compare without regard to letter case: held in upper case,
  // sorted, so that many boxes cost no more each than a few.
  TStrings present;
  present.reserve(ports.size());
  for (const auto& p : ports) present.push_back(UpperCase(p));
  std::sort(present.begin(), present.end());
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
      if (std::binary_search(present.begin(), present.end(), port))
        list.push_back(SerialEntry(id, port));
    }
  } catch (const ERegistryException&) {
    // Ends the stage; the entries appended so far stay.
  }
}

}  // namespace

void TCOMPort::ListComDevices(TStrings* list) {
  if (!list) return;
  list->clear();
  if (platform::AttachedBoxSource() == platform::BoxSource::System) {
    for (const auto& box : platform::ListSerialBoxes(kBoxVendorId, kBoxProductId))
      list->push_back(SerialEntry(box.id, box.port));
    return;
  }
  TRegistry reg;
  TStrings ports;
  GatherPresentPorts(reg, ports);
  GatherInstances(reg, ports, *list);
  reg.CloseKey();
}

TCOMPort::TRegistryWalk TCOMPort::DescribeRegistryWalk() {
  TRegistryWalk walk;
  walk.enumerationKey = EnumerationKey();
  TRegistry reg;
  try {
    walk.serialCommOpened = reg.OpenKeyReadOnly("\\HARDWARE\\DEVICEMAP\\SERIALCOMM");
    if (walk.serialCommOpened) {
      TStrings names;
      reg.GetValueNames(names);
      for (const auto& name : names) walk.serialComm.emplace_back(name, reg.ReadString(name));
    }
    walk.enumerationOpened = reg.OpenKeyReadOnly(walk.enumerationKey);
    if (walk.enumerationOpened) reg.GetKeyNames(walk.instances);
  } catch (const ERegistryException&) {
    // What was read before stays; the report shows how far it got.
  }
  reg.CloseKey();
  return walk;
}

}  // namespace qir
