// qirtool list: the device entries lineutil's main window shows.
#include <cstdio>
#include <memory>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleText.h"
#include "UnitCDC.h"
#include "qir/platform/Boxes.h"
#include "qir/platform/Serial.h"

namespace {

namespace pf = qir::platform;

// Under a serial entry, where its port is on this machine.
void PrintWhere(const std::string& entry) {
  const qir::DeviceEntry d = qir::ParseDeviceEntry(entry);
  if (!d.serial) return;
  const std::string tty = pf::NativePortPath(d.name);
  const std::string byId = pf::PortByIdPath(d.name);
  if (!tty.empty()) std::printf("    tty: %s\n", qir::tool::VisibleUtf8(tty).c_str());
  if (!byId.empty()) std::printf("    by-id: %s\n", qir::tool::VisibleUtf8(byId).c_str());
}

int RunList(bool longForm) {
  qir::TStrings entries;
  qir::TCDC::ListDevices(&entries);
  for (const auto& e : entries) {
    // An entry holds what a box says of itself, its USB serial number.
    std::printf("%s\n", qir::tool::VisibleUtf8(e).c_str());
    if (longForm) PrintWhere(e);
  }
  return 0;
}

const char kHelp[] =
    "Prints the attached boxes' device entries, one a line, serial entries first, as\n"
    "lineutil's list shows them.\n";

qir::tool::TRun Define(CLI::App& app) {
  auto longForm = std::make_shared<bool>(false);
  app.add_flag("--long", *longForm,
               "under each serial entry, the port's tty and its /dev/serial/by-id link");
  return [longForm] { return RunList(*longForm); };
}

const qir::tool::Registrar kList({"list", kHelp, Define});

}  // namespace
