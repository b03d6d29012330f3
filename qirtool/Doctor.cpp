#include "Doctor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "ConsoleText.h"
#include "JsonText.h"
#include "ModelQuery.h"
#include "UnitCDC.h"
#include "UnitCOM.h"
#include "UnitDebugLogic.h"
#include "UnitUSB.h"
#include "qir/Version.h"
#include "qir/platform/Boxes.h"
#include "qir/platform/Serial.h"

namespace qir::tool {

namespace {

namespace pf = qir::platform;

class TNoWindow : public qir::TDebugHost {
 public:
  void ProcessMessages() override {}
};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string Count(size_t n, const std::string& thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : thing.back() == 'x' ? "es" : "s");
}

// The registry's part: the walk the device list makes, where it makes one.
void AddRegistryFacts(std::vector<pf::SupportFact>& facts,
                      const qir::TCOMPort::TRegistryWalk& walk) {
  std::string serial;
  for (const auto& [name, port] : walk.serialComm)
    serial += (serial.empty() ? "" : ", ") + name + " = " + port;
  facts.push_back(
      {"registry SERIALCOMM",
       walk.serialCommOpened
           ? Count(walk.serialComm.size(), "value") + (serial.empty() ? "" : ": " + serial)
           : "cannot be opened (no serial port is known to the system)"});
  std::string ids;
  for (const auto& id : walk.instances) ids += (ids.empty() ? "" : ", ") + id;
  facts.push_back({"registry " + walk.enumerationKey,
                   walk.enumerationOpened
                       ? Count(walk.instances.size(), "box") + (ids.empty() ? "" : ": " + ids)
                       : "not there (no box was ever attached)"});
}

void AddLibUsbKFacts(std::vector<pf::SupportFact>& facts) {
  if (qir::LibUsbKUsable()) facts.push_back({"libusbK", "loaded from " + qir::LibUsbKPath()});
  else
    facts.push_back({"libusbK", "not usable: " + qir::LibUsbKLoadError() +
                                    " (USB boxes cannot be listed or opened)"});
}

// The SERIALCOMM value that names a port, for its driver.
std::string SerialCommName(const qir::TCOMPort::TRegistryWalk& walk, const std::string& port) {
  for (const auto& [name, value] : walk.serialComm)
    if (Upper(value) == Upper(port)) return name;
  return {};
}

std::vector<TDoctorBox> AttachedBoxes(const qir::TCOMPort::TRegistryWalk& walk) {
  qir::TStrings entries;
  qir::TCDC::ListDevices(&entries);
  const std::vector<qir::TUSBPort::TListedBox> usb = qir::TUSBPort::ListUsbBoxes();
  std::vector<TDoctorBox> boxes;
  const pf::PortOpenBatch oneLook;
  for (const std::string& entry : entries) {
    const qir::DeviceEntry d = qir::ParseDeviceEntry(entry);
    TDoctorBox box{entry, d.serial, d.serial ? d.name : std::string(), {}};
    if (d.serial) {
      box.access = pf::SerialPortAccess(d.name);
      const std::string name = SerialCommName(walk, d.name);
      if (!name.empty())
        box.access.driver += (box.access.driver.empty() ? "" : ", ") + ("SERIALCOMM " + name);
    } else {
      const auto it = std::find_if(usb.begin(), usb.end(),
                                   [&](const auto& u) { return u.instance == d.instance; });
      box.access = it == usb.end() ? pf::NodeAccess{{}, {}, false, "not in libusbK's list"}
                                   : pf::UsbDeviceAccess(it->devicePath, it->service);
    }
    boxes.push_back(std::move(box));
  }
  return boxes;
}

// The listed box that `named` means: its entry, instance id or port name.
const TDoctorBox* FindBox(const std::vector<TDoctorBox>& boxes, const std::string& named) {
  for (const TDoctorBox& b : boxes) {
    const qir::DeviceEntry d = qir::ParseDeviceEntry(b.entry);
    if (b.entry == named || d.instance == named || (b.serial && Upper(d.name) == Upper(named)))
      return &b;
  }
  return nullptr;
}

TDoctorProbe Probe(const std::vector<TDoctorBox>& boxes, const std::string& named,
                   unsigned waitMs) {
  TDoctorProbe p;
  const TDoctorBox* box = FindBox(boxes, named);
  if (!box) {
    p.entry = named;
    p.error = "not attached: " + named + " is none of the attached boxes (qirtool list names them)";
    return p;
  }
  p.entry = box->entry;
  const TIdentifyAnswer id = QueryIdentify(p.entry, waitMs);
  p.identify = id.text;
  p.identifyRecognised = id.recognised;
  p.identifyError = id.error;
  const TModelAnswer model = QueryModel(p.entry, waitMs);
  p.model = model.model;
  p.modelLines = model.lines;
  p.modelError = model.error;
  // The handshake as the debug window opens; closing the channel ends the
  // box's debug mode, as closing the window before a capture does.
  TNoWindow host;
  qir::TDebugSession session;
  p.handshake = session.Open(p.entry, host);
  if (p.handshake) {
    p.streamId = session.StreamId;
    p.handshakeLines = session.LineCount;
    p.optionFlags = session.OptionFlags;
  }
  session.Close();
  return p;
}

std::string Shown(const std::string& text) { return VisibleUtf8(text); }

std::string HandshakeText(const TDoctorProbe& p) {
  if (!p.handshake)
    return "no answer (no valid reply at 2000000 bit/s, or the channel did not open)";
  return "stream id " + Hex(p.streamId, 8) + ", " + std::to_string(p.handshakeLines) +
         " lines, option flags " + Hex(p.optionFlags, 4) +
         "; ended by closing the channel, as the debug window does";
}

}  // namespace

TDoctorReport MakeDoctorReport(const std::optional<std::string>& named, unsigned waitMs) {
  TDoctorReport r;
  r.programs = std::string("qirtool ") + qir::version::Text();
  r.system = pf::SystemDescription();
  const bool registry = pf::AttachedBoxSource() == pf::BoxSource::Registry;
  const qir::TCOMPort::TRegistryWalk walk =
      registry ? qir::TCOMPort::DescribeRegistryWalk() : qir::TCOMPort::TRegistryWalk{};
  // The list first: it gives new boxes their COM names, which the facts show.
  r.boxes = AttachedBoxes(walk);
  r.discovery = pf::BoxDiscoveryFacts();
  if (registry) AddRegistryFacts(r.discovery, walk);
  AddLibUsbKFacts(r.discovery);
  if (named) r.probe = Probe(r.boxes, *named, waitMs);
  return r;
}

std::string DoctorText(const TDoctorReport& r) {
  std::string t = "Programs: " + r.programs + "\nSystem: " + Shown(r.system) + "\n";
  t += "\nWhere boxes are found:\n";
  for (const auto& f : r.discovery) t += "  " + f.name + ": " + Shown(f.value) + "\n";
  t += "\nAttached boxes: " + std::to_string(r.boxes.size()) + "\n";
  for (const TDoctorBox& b : r.boxes) {
    t += "  " + Shown(b.entry) + "\n";
    t += std::string("    kind: ") + (b.serial ? "serial" : "usb");
    if (b.serial) t += ", port: " + b.port;
    t += "\n    node: " + (b.access.node.empty() ? "none" : Shown(b.access.node)) + "\n";
    t += "    driver: " + (b.access.driver.empty() ? "unknown" : Shown(b.access.driver)) + "\n";
    t += "    can open: " + (b.access.canOpen ? std::string("yes") : "no: " + Shown(b.access.why)) +
         "\n";
  }
  if (!r.probe) return t;
  const TDoctorProbe& p = *r.probe;
  t += "\nBox " + Shown(p.entry) + ":\n";
  if (!p.error.empty()) return t + "  " + Shown(p.error) + "\n";
  t += "  identify answer: " +
       (p.identifyError.empty()
            ? VisibleUtf8(p.identify, TLineFeeds::Shown) +
                  (p.identifyRecognised ? " (recognised)" : " (not a box's answer)")
            : Shown(p.identifyError)) +
       "\n";
  t += "  model answer: " +
       (p.modelError.empty() ? Shown(p.model) + " (" + std::to_string(p.modelLines) + " lines)"
                             : Shown(p.modelError)) +
       "\n";
  t += "  debug handshake: " + HandshakeText(p) + "\n";
  return t;
}

std::string DoctorJson(const TDoctorReport& r) {
  std::vector<std::string> facts;
  for (const auto& f : r.discovery)
    facts.push_back(TJsonObject().Add("name", f.name).Add("value", f.value).Text());
  std::vector<std::string> boxes;
  for (const TDoctorBox& b : r.boxes) {
    TJsonObject o;
    o.Add("entry", b.entry).Add("kind", b.serial ? "serial" : "usb").AddOrNull("port", b.port);
    o.AddOrNull("node", b.access.node).AddOrNull("driver", b.access.driver);
    o.Add("canOpen", b.access.canOpen).AddOrNull("whyNot", b.access.why);
    boxes.push_back(o.Text());
  }
  TJsonObject report;
  report.Add("programs", r.programs).Add("system", r.system);
  report.AddValue("discovery", JsonArray(facts)).AddValue("boxes", JsonArray(boxes));
  if (!r.probe) {
    report.AddNull("box");
  } else {
    const TDoctorProbe& p = *r.probe;
    TJsonObject box;
    box.Add("entry", p.entry);
    if (!p.error.empty()) {
      box.Add("error", p.error);
    } else {
      TJsonObject id;
      if (p.identifyError.empty())
        id.Add("text", p.identify).Add("recognised", p.identifyRecognised);
      else id.Add("error", p.identifyError);
      TJsonObject model;
      if (p.modelError.empty()) model.Add("model", p.model).Add("lines", p.modelLines);
      else model.Add("error", p.modelError);
      TJsonObject hs;
      hs.Add("answered", p.handshake);
      if (p.handshake)
        hs.Add("streamId", static_cast<long long>(p.streamId))
            .Add("lines", p.handshakeLines)
            .Add("optionFlags", static_cast<long long>(p.optionFlags));
      box.AddValue("identify", id.Text()).AddValue("model", model.Text());
      box.AddValue("debugHandshake", hs.Text());
    }
    report.AddValue("box", box.Text());
  }
  return report.Text() + "\n";
}

}  // namespace qir::tool
