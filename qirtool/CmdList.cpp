// qirtool list: the device entries lineutil's main window shows.
#include <cstdio>
#include <memory>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleText.h"
#include "JsonText.h"
#include "ModelQuery.h"
#include "UnitCDC.h"
#include "qir/platform/Boxes.h"
#include "qir/platform/Serial.h"

namespace {

namespace pf = qir::platform;
using qir::tool::TModelAnswer;

constexpr long long kMaxQueryMs = 60'000;

struct TListArgs {
  bool longForm = false, json = false, query = false;
  long long queryMs = 1500;
};

// Where a serial entry's port is on this machine; empty for USB entries and
// what this machine does not have.
struct TWhere {
  std::string tty, byId;
};

TWhere WhereOf(const qir::DeviceEntry& d) {
  if (!d.serial) return {};
  return {pf::NativePortPath(d.name), pf::PortByIdPath(d.name)};
}

std::string JsonRow(const std::string& entry, const TModelAnswer* answer) {
  const qir::DeviceEntry d = qir::ParseDeviceEntry(entry);
  const TWhere where = WhereOf(d);
  qir::tool::TJsonObject row;
  row.Add("entry", entry).Add("kind", d.serial ? "serial" : "usb");
  if (d.serial) row.Add("port", d.name);
  else row.AddNull("port");
  row.Add("instanceId", d.instance).AddOrNull("tty", where.tty).AddOrNull("byId", where.byId);
  if (answer && answer->error.empty()) row.Add("model", answer->model).Add("lines", answer->lines);
  else if (answer) row.Add("error", answer->error);
  return row.Text();
}

void PrintText(const std::string& entry, const TModelAnswer* answer, bool longForm) {
  // An entry holds what a box says of itself, its USB serial number.
  std::string line = qir::tool::VisibleUtf8(entry);
  if (answer)
    line += "\t" + qir::tool::VisibleUtf8(answer->error.empty() ? answer->model : answer->error);
  std::printf("%s\n", line.c_str());
  if (!longForm) return;
  const TWhere where = WhereOf(qir::ParseDeviceEntry(entry));
  if (!where.tty.empty()) std::printf("    tty: %s\n", qir::tool::VisibleUtf8(where.tty).c_str());
  if (!where.byId.empty())
    std::printf("    by-id: %s\n", qir::tool::VisibleUtf8(where.byId).c_str());
}

int RunList(const TListArgs& a) {
  qir::TStrings entries;
  qir::TCDC::ListDevices(&entries);
  const std::vector<std::string> list(entries.begin(), entries.end());
  std::vector<TModelAnswer> answers;
  if (a.query) answers = qir::tool::QueryModels(list, static_cast<unsigned>(a.queryMs));
  const auto answerOf = [&](size_t i) { return a.query ? &answers[i] : nullptr; };
  if (a.json) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < list.size(); ++i) rows.push_back(JsonRow(list[i], answerOf(i)));
    std::fputs(qir::tool::JsonArray(rows).c_str(), stdout);
    return 0;
  }
  for (size_t i = 0; i < list.size(); ++i) PrintText(list[i], answerOf(i), a.longForm);
  return 0;
}

const char kHelp[] =
    "Prints the attached boxes' device entries, one a line, serial entries first, as\n"
    "lineutil's list shows them.\n"
    "\n"
    "--json prints them as a JSON array instead, one object a line, each with\n"
    "\"entry\", \"kind\" (\"serial\" or \"usb\"), \"port\" (COMn, null for USB),\n"
    "\"instanceId\", \"tty\" and \"byId\" (the port's tty and /dev/serial/by-id link,\n"
    "null where there is none). Control characters in strings are \\u00XX; a byte of\n"
    "a box's text that is not UTF-8 is the text \\xNN.\n"
    "\n"
    "--query asks every box its model (#L?@) at once, each on its own channel at\n"
    "115200 bit/s, and waits up to --query-ms for each answer. The model follows\n"
    "the entry after a tab, or why there is none (\"no answer within 1500 ms\", or\n"
    "why the box did not open); in JSON each object gets \"model\" (the answer's\n"
    "text after #L?@) and \"lines\" (the line count in it), or \"error\".\n";

qir::tool::TRun Define(CLI::App& app) {
  auto a = std::make_shared<TListArgs>();
  app.add_flag("--long", a->longForm,
               "under each serial entry, the port's tty and its /dev/serial/by-id link");
  app.add_flag("--json", a->json, "a JSON array of the boxes instead of lines");
  app.add_flag("--query", a->query, "asks each box its model, all at once");
  qir::cli::AddWhole(app, "--query-ms", "MS",
                     "how long to wait for each model answer in milliseconds, 1 to 60000 "
                     "(default 1500)",
                     1, kMaxQueryMs, a->queryMs);
  return [a] { return RunList(*a); };
}

const qir::tool::Registrar kList({"list", kHelp, Define});

}  // namespace
