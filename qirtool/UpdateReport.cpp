#include "UpdateReport.h"

#include <cinttypes>

#include "ConsoleText.h"
#include "JsonText.h"
#include "UnitCDC.h"
#include "qir/platform/Console.h"
#include "qir/platform/File.h"

namespace qir::tool {

const char kReportFieldsHelp[] =
    "Reports (--report FILE.json, a JSON array; --csv FILE, a table with a header line) hold\n"
    "one row per box, written as the box ends:\n"
    "  entry         the device entry\n"
    "  kind          serial or USB\n"
    "  port          the serial port (COM name); empty for USB\n"
    "  instance      the box's instance id (USB serial number)\n"
    "  old_version   the version the box reported; empty when it never answered\n"
    "  file_version  the update file's version\n"
    "  outcome       updated, skipped or failed\n"
    "  result        the procedure's result text (\"OK\", \"Error Updating Device!\", ...)\n"
    "  start, end    ISO 8601 in UTC, to the millisecond\n"
    "  seconds       the box's time from start to end\n"
    "  bytes         bytes of the update file sent to the box\n"
    "  restart       what the wait after the update found: back (left the list and is\n"
    "                listed again), answered (stayed listed and answers the identify\n"
    "                command), stayed (stayed listed, silent), not back, stopped (a\n"
    "                station's second Ctrl+C ended the wait); empty when no wait ran\n"
    "                (--no-wait, or the update failed)\n"
    "  back          true when restart is back or answered\n"
    "Texts from the box and the file have their control characters shown as \\xNN.\n";

namespace {

struct TRow {
  std::string entry, kind, port, instance, oldVersion, fileVersion, outcome, result, start, end,
      seconds, bytes, restart;
  bool back = false;
};

TRow RowOf(const TBoxOutcome& o, const std::string& fileVersion) {
  const DeviceEntry device = ParseDeviceEntry(o.entry);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(o.endMs - o.startMs) / 1000);
  return {VisibleUtf8(o.entry),
          device.serial ? "serial" : "USB",
          device.serial ? VisibleUtf8(device.name) : "",
          VisibleUtf8(device.instance),
          VisibleWindows1252(o.oldVersion),
          VisibleWindows1252(fileVersion),
          BoxStateName(o.state),
          VisibleWindows1252(o.result),
          IsoUtc(o.start),
          IsoUtc(o.end),
          seconds,
          std::to_string(o.position),
          o.restart,
          o.back};
}

std::string Csv(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const char kCsvHeader[] =
    "entry,kind,port,instance,old_version,file_version,outcome,result,start,end,seconds,bytes,"
    "restart,back\n";

}  // namespace

std::string IsoUtc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd(day);
  const hh_mm_ss time(ms - day);
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return out;
}

TUpdateReport::~TUpdateReport() {
  if (csv_) std::fclose(csv_);
}

bool TUpdateReport::Open(std::string& why) {
  if (!csvPath_.empty()) {
    csv_ = platform::OpenFile(csvPath_, "wb");
    if (!csv_) {
      why = "Cannot write " + csvPath_;
      return false;
    }
    std::fputs(kCsvHeader, csv_);
    std::fflush(csv_);
  }
  if (!jsonPath_.empty() && !WriteJson()) {
    why = "Cannot write " + jsonPath_;
    return false;
  }
  return true;
}

// The whole array each time: the file is valid JSON after every row.
bool TUpdateReport::WriteJson() {
  const std::string text = JsonArray(jsonRows_);
  std::FILE* f = platform::OpenFile(jsonPath_, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

void TUpdateReport::Add(const TBoxOutcome& outcome) {
  const TRow r = RowOf(outcome, fileVersion_);
  std::lock_guard lock(mutex_);
  if (csv_) {
    const std::string line = Csv(r.entry) + "," + r.kind + "," + Csv(r.port) + "," +
                             Csv(r.instance) + "," + Csv(r.oldVersion) + "," + Csv(r.fileVersion) +
                             "," + r.outcome + "," + Csv(r.result) + "," + r.start + "," + r.end +
                             "," + r.seconds + "," + r.bytes + "," + r.restart + "," +
                             (r.back ? "true" : "false") + "\n";
    std::fputs(line.c_str(), csv_);
    std::fflush(csv_);
  }
  if (!jsonPath_.empty()) {
    jsonRows_.push_back(TJsonObject()
                            .Add("entry", r.entry)
                            .Add("kind", r.kind)
                            .Add("port", r.port)
                            .Add("instance", r.instance)
                            .Add("old_version", r.oldVersion)
                            .Add("file_version", r.fileVersion)
                            .Add("outcome", r.outcome)
                            .Add("result", r.result)
                            .Add("start", r.start)
                            .Add("end", r.end)
                            .AddNumber("seconds", r.seconds)
                            .AddNumber("bytes", r.bytes)
                            .Add("restart", r.restart)
                            .Add("back", r.back)
                            .Text());
    if (!WriteJson()) platform::PrintOut(stderr, "Cannot write %s\n", jsonPath_.c_str());
  }
}

}  // namespace qir::tool
