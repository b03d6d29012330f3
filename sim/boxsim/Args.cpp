// boxsim's command line: each command's arguments and options with their
// help, on CLI11. An option two commands share means the same in both.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BoxDebugOptions.h"
#include "BoxSimConfig.h"
#include "Boxsim.h"
#include "CommandLine.h"

namespace qir::sim::boxsim {

namespace {

using qir::cli::AddChecked;
using qir::cli::AddWhole;

const char kId[] = "the box's instance id, as boxsim list prints it";

void AddPrefix(CLI::App& app, Args& a) {
  qir::cli::AddText(app, "--prefix", "DIR", "the prefix the boxes are in (default: $QIR_PREFIX)",
                    a.prefix);
}

void AddDeaf(CLI::App& app, const std::string& name, const std::string& sound, uint8_t& lines) {
  AddChecked(
      app, name, "LINES",
      "lines that do not hear " + sound + ", such as 2 or 1,3; given again, more lines",
      [lines = &lines](const std::string& text) {
        const auto more = ParseLines(text);
        if (more) *lines |= *more;
        return more.has_value();
      },
      name + " takes line numbers 1 to 8, such as 2 or 1,3");
}

// A value that `read` knows, such as a protocol's name, kept in `out`.
template <class T, class Read>
void AddNamed(CLI::App& app, const std::string& name, const std::string& value,
              const std::string& help, Read read, T& out, const std::string& refusal) {
  AddChecked(
      app, name, value, help,
      [read, out = &out](const std::string& text) {
        const auto v = read(text);
        if (v) *out = *v;
        return v.has_value();
      },
      refusal);
}

void AddDebugOptions(CLI::App& app, DebugConfig& debug) {
  for (const DebugOptionText& o : DebugOptionTexts())
    AddChecked(
        app, o.option, o.value, o.help,
        [name = std::string(o.option), &debug](const std::string& text) {
          std::string error;
          if (!ApplyDebugOption(name, text, debug, error)) qir::cli::Refuse(error);
          return true;
        },
        "");
}

bool IsCallNumber(const std::string& number) {
  return !number.empty() && number.size() <= 20 &&
         number.find_first_not_of("0123456789") == std::string::npos;
}

// LINE:MS:NUMBER[:dtmf][:report=NUMBER], as --call takes it.
std::optional<TCallerBurst> ParseCall(const std::string& text) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t colon = text.find(':', from);
    parts.push_back(text.substr(from, colon == std::string::npos ? colon : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  const auto line = ParseWhole(parts[0], 1, 8);
  const auto ms = ParseWhole(parts[1], 0, 86'400'000);
  if (!line || !ms || !IsCallNumber(parts[2])) return std::nullopt;
  TCallerBurst call{static_cast<int>(*line), static_cast<uint64_t>(*ms), parts[2]};
  constexpr std::string_view kReport = "report=";
  bool reportGiven = false;
  for (size_t i = 3; i < parts.size(); ++i) {
    if (parts[i] == "dtmf" && !call.dtmf) {
      call.dtmf = true;
    } else if (parts[i].rfind(kReport, 0) == 0 && !reportGiven) {
      call.reported = parts[i].substr(kReport.size());
      if (!IsCallNumber(call.reported)) return std::nullopt;
      reportGiven = true;
    } else {
      return std::nullopt;
    }
  }
  return call;
}

}  // namespace

void DefineAttach(CLI::App& app, Args& a) {
  BoxConfig& c = a.config;
  c.port.clear();  // the lowest free one unless --port
  AddPrefix(app, a);
  app.add_flag("--usb", a.usb, "attaches the box by USB (libusbK) instead of a serial port");
  AddChecked(
      app, "--instance", "ID",
      "the box's instance id, as the device entry shows it (default: SIM0001, SIM0002, ...)",
      [&a](const std::string& id) { return a.config.instanceId = id, a.instanceGiven = true; }, "");
  AddChecked(
      app, "--port", "COMn",
      "the serial port the box is on, COM1 to COM255 (default: the lowest free)",
      [&c](const std::string& port) {
        const bool com =
            port.size() >= 4 && (port.rfind("COM", 0) == 0 || port.rfind("com", 0) == 0);
        if (!com || !ParseWhole(port.substr(3), 1, 255)) return false;
        c.port = "COM" + port.substr(3);
        return true;
      },
      "--port takes a name COM1 to COM255");
  AddChecked(
      app, "--version", "TEXT",
      "the firmware version the box reports (default: its model's, such as QIR-4L 1.20)",
      [&a](const std::string& text) { return a.config.version = text, a.versionGiven = true; }, "");
  AddWhole(app, "--lines", "N", "the box's telephone lines, 1 to 8 (default 4)", 1, 8, c.lines);
  AddNamed(app, "--protocol", "1|2|3|5|A", "the box's output protocol, A automatic (default 2)",
           ParseProtocol, c.protocol, "--protocol takes 1, 2, 3, 5 or A");
  AddWhole(app, "--drop-ms", "N",
           "how long the box is off the bus when it changes mode, in milliseconds, 0 to 3600000 "
           "(default 1000)",
           0, 3'600'000, c.dropMs);
  AddNamed(
      app, "--version-zero", "yes|no",
      "whether the first update reply ends the version with a zero byte (default yes)",
      [](const std::string& v) {
        return v == "yes" || v == "no" ? std::optional(v == "yes") : std::nullopt;
      },
      c.versionZero, "--version-zero takes yes or no");
  AddChecked(
      app, "--fault", "FAULT",
      "no-return, short-first-reply, bad-checksum=K, long-ack=K or silent=K: the box does not "
      "come back after the update-mode request, its first update reply is 1 byte, or record K "
      "gets a wrong checksum, a 3-byte answer or none; no (the default): none",
      [&c](const std::string& text) {
        const auto f = ParseFault(text);
        if (!f) qir::cli::Refuse("unknown fault " + text);
        c.fault = *f;
        return true;
      },
      "");
  AddDebugOptions(app, c.debug);
  AddDeaf(app, "--deaf-fsk", "FSK", c.deafFsk);
  AddDeaf(app, "--deaf-dtmf", "DTMF", c.deafDtmf);
  AddWhole(app, "--model-lines", "DIGIT",
           "the line count the model answer gives, 0 to 9 (default: the box's lines)", 0, 9,
           c.modelLines);
}

void DefineDetach(CLI::App& app, Args& a) {
  AddPrefix(app, a);
  app.add_option("ID", a.words, kId);
  app.add_flag("--all", a.all, "detaches every box");
}

void DefineId(CLI::App& app, Args& a) {
  AddPrefix(app, a);
  app.add_option("ID", a.words, kId)->required();
}

void DefineFirmware(CLI::App& app, Args& a) {
  AddPrefix(app, a);
  qir::cli::AddText(app, "--version", "TEXT", "the version text the image carries",
                    a.firmwareVersion)
      ->required();
  AddWhole(app, "--size", "N", "the image's size in bytes, 1 to 268435456", 1, 256LL * 1024 * 1024,
           a.size)
      ->required();
  qir::cli::AddText(app, "-o", "FILE", "the image file to write", a.output)->required();
}

void DefineList(CLI::App& app, Args& a) { AddPrefix(app, a); }

void DefineRecordings(CLI::App& app, Args& a) {
  AddPrefix(app, a);
  app.add_option("DIR", a.words, "the folder to write them into; made when missing")->required();
}

void DefineCapture(CLI::App& app, Args& a) {
  TDebugCapture& c = a.capture;
  AddPrefix(app, a);
  qir::cli::AddText(app, "--name", "TEXT",
                    "the device name the file's header gives (default SIMBOX)", c.deviceName);
  AddWhole(app, "--lines", "N", "the box's telephone lines, 1 to 8 (default 4)", 1, 8, c.lines);
  AddWhole(app, "--seconds", "N", "the length of the box's stream, 1 to 86400 (default 10)", 1,
           86400, a.size);
  // Every line in the file unless told otherwise, as a viewer wants it.
  c.debug.interleave = 1;
  AddDebugOptions(app, c.debug);
  AddChecked(
      app, "--call", "LINE:MS:NUMBER[:dtmf][:report=NUMBER]",
      "an exchange's caller-ID burst (Bell 202) for NUMBER on LINE, starting MS milliseconds into "
      "the stream, or with dtmf the digits in DTMF ended by C; the box reports the number it "
      "decodes, or with report= that number instead (a box that heard the caller wrong); given "
      "again, more calls",
      [&c](const std::string& text) {
        const auto call = ParseCall(text);
        if (call) c.calls.push_back(*call);
        return call.has_value();
      },
      "--call takes LINE:MS:NUMBER[:dtmf][:report=NUMBER], a line 1 to 8, milliseconds 0 to "
      "86400000 "
      "and numbers of 1 to 20 digits");
  qir::cli::AddText(app, "-o", "FILE", "the debug file (.qird) to write", a.output)->required();
}

}  // namespace qir::sim::boxsim
