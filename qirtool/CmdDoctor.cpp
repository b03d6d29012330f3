// qirtool doctor: the report for a support call.
#include <memory>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleText.h"
#include "Doctor.h"
#include "qir/platform/Console.h"

namespace {

constexpr long long kMaxWaitMs = 60'000;

struct TDoctorArgs {
  std::string entry;
  bool json = false;
  long long waitMs = 1500;
};

int RunDoctor(const TDoctorArgs& a) {
  std::optional<std::string> named;
  if (!a.entry.empty()) named = a.entry;
  const qir::tool::TDoctorReport report =
      qir::tool::MakeDoctorReport(named, static_cast<unsigned>(a.waitMs));
  const std::string text = a.json ? qir::tool::DoctorJson(report) : qir::tool::DoctorText(report);
  qir::platform::PrintOut(stdout, "%s", text.c_str());
  if (report.probe && !report.probe->error.empty()) {
    qir::platform::PrintOut(stderr, "qirtool doctor: %s\n",
                            qir::tool::VisibleUtf8(report.probe->error).c_str());
    return 1;
  }
  return 0;
}

const char kHelp[] =
    "Prints what a support call needs, in one report to paste: the system and its\n"
    "version; where the programs find boxes (on Linux udev, the boxes' udev rule, your\n"
    "groups against the groups the boxes' nodes need, the COM-name file; on Windows and\n"
    "with QIR_PREFIX the registry walk; libusbK, where it was loaded from or why not);\n"
    "every attached box with its port, node and driver, and whether you can open it\n"
    "and why not. No port is opened for the list.\n"
    "\n"
    "With ENTRY (a device entry, an instance id or a port name such as COM7) that box\n"
    "is asked too, as the terminal and the debug window ask it: its answer to the\n"
    "identify command (@), its model answer (#L?@), and the debug handshake's reply\n"
    "(stream id, line count, option flags), after which the channel is closed, which\n"
    "ends the box's debug mode. Nothing is changed on the box. A box that is not\n"
    "attached ends the report with the reason, and the exit status is 1.\n"
    "\n"
    "--json prints the same report as one JSON object: \"programs\", \"system\",\n"
    "\"discovery\" (objects with \"name\" and \"value\"), \"boxes\" (\"entry\", \"kind\",\n"
    "\"port\", \"node\", \"driver\", \"canOpen\", \"whyNot\") and \"box\" (null, or\n"
    "\"entry\" with \"identify\", \"model\" and \"debugHandshake\", or \"error\").\n";

qir::tool::TRun Define(CLI::App& app) {
  auto a = std::make_shared<TDoctorArgs>();
  app.add_option("ENTRY", a->entry, "a box to ask as well: its entry, instance id or port name");
  app.add_flag("--json", a->json, "the report as one JSON object instead of text");
  qir::cli::AddWhole(app, "--wait", "MS",
                     "how long to wait for each of the box's answers in milliseconds, 1 to 60000 "
                     "(default 1500)",
                     1, kMaxWaitMs, a->waitMs);
  return [a] { return RunDoctor(*a); };
}

const qir::tool::Registrar kDoctor({"doctor", kHelp, Define});

}  // namespace
