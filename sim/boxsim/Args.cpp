// boxsim's command line: one parser for every command, so each option means
// the same wherever it is given.
#include <string>

#include "BoxDebugOptions.h"
#include "BoxSimConfig.h"
#include "Boxsim.h"
#include "qir/platform/Paths.h"

namespace qir::sim::boxsim {

const char kUsage[] =
    "usage:\n"
    "  boxsim attach [--prefix DIR] [--usb] [--instance ID] [--port COMn] [--version TEXT]\n"
    "                [--lines N] [--protocol 1|2|3|5|A] [--drop-ms N] [--version-zero yes|no]\n"
    "                [--fault no-return|short-first-reply|bad-checksum=K|long-ack=K|silent=K]\n"
    "                [--debug-stream-id N] [--debug-lines 0-255] [--debug-option N]\n"
    "                [--debug-interleave N] [--debug-sample-rate HZ] [--debug-burst yes|no]\n"
    "                [--debug-fault odd-replies=K|silent=K|refuse-writes=K|unplug=K]\n"
    "                [--deaf-fsk LINES] [--deaf-dtmf LINES] [--model-lines DIGIT]\n"
    "                (LINES: 2 or 1,3; DIGIT: the line count the model answer gives, 0 to 9)\n"
    "  boxsim detach [--prefix DIR] ID|--all\n"
    "  boxsim list [--prefix DIR]\n"
    "  boxsim status [--prefix DIR] ID\n"
    "  boxsim log [--prefix DIR] ID\n"
    "  boxsim firmware --version TEXT --size N -o FILE\n"
    "  boxsim recordings DIR   (writes the terminal's two test recordings into DIR)\n";

bool ParseArgs(int argc, char** argv, Args& a, std::string& error) {
  a.config.port.clear();  // lowest free unless --port
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--usb") a.usb = true;
    else if (arg == "--all") a.all = true;
    else if (arg == "--prefix") {
      if (!value(a.prefix)) return false;
    } else if (arg == "--instance") {
      if (!value(a.config.instanceId)) return false;
      a.instanceGiven = true;
    } else if (arg == "--port") {
      if (!value(v)) return false;
      if (v.size() < 4 || (v.rfind("COM", 0) != 0 && v.rfind("com", 0) != 0) ||
          !ParseNumber(v.substr(3), 1, 255)) {
        error = "--port takes a name COM1 to COM255";
        return false;
      }
      a.config.port = "COM" + v.substr(3);
    } else if (arg == "--version") {
      if (!value(v)) return false;
      a.config.version = a.firmwareVersion = v;
      a.versionGiven = true;
    } else if (arg == "--lines") {
      if (!value(v)) return false;
      auto n = ParseNumber(v, 1, 8);
      if (!n) {
        error = "--lines takes 1 to 8";
        return false;
      }
      a.config.lines = static_cast<int>(*n);
    } else if (arg == "--protocol") {
      if (!value(v)) return false;
      auto p = ParseProtocol(v);
      if (!p) {
        error = "--protocol takes 1, 2, 3, 5 or A";
        return false;
      }
      a.config.protocol = *p;
    } else if (arg == "--drop-ms") {
      if (!value(v)) return false;
      auto n = ParseNumber(v, 0, 3'600'000);
      if (!n) {
        error = "--drop-ms takes 0 to 3600000";
        return false;
      }
      a.config.dropMs = static_cast<uint32_t>(*n);
    } else if (arg == "--version-zero") {
      if (!value(v)) return false;
      if (v != "yes" && v != "no") {
        error = "--version-zero takes yes or no";
        return false;
      }
      a.config.versionZero = v == "yes";
    } else if (arg == "--fault") {
      if (!value(v)) return false;
      auto f = ParseFault(v);
      if (!f) {
        error = "unknown fault " + v;
        return false;
      }
      a.config.fault = *f;
    } else if (IsDebugOption(arg)) {
      if (!value(v) || !ApplyDebugOption(arg, v, a.config.debug, error)) return false;
    } else if (arg == "--deaf-fsk" || arg == "--deaf-dtmf") {
      if (!value(v)) return false;
      auto lines = ParseLines(v);
      if (!lines) {
        error = arg + " takes line numbers 1 to 8, such as 2 or 1,3";
        return false;
      }
      (arg == "--deaf-fsk" ? a.config.deafFsk : a.config.deafDtmf) |= *lines;
    } else if (arg == "--model-lines") {
      if (!value(v)) return false;
      auto n = ParseNumber(v, 0, 9);
      if (!n) {
        error = "--model-lines takes a digit 0 to 9";
        return false;
      }
      a.config.modelLines = static_cast<int>(*n);
    } else if (arg == "--size") {
      if (!value(v)) return false;
      a.size = v;
    } else if (arg == "-o") {
      if (!value(a.output)) return false;
    } else if (!arg.empty() && arg[0] == '-') {
      error = "unknown option " + arg;
      return false;
    } else a.words.push_back(arg);
  }
  if (a.prefix.empty()) a.prefix = qir::platform::QirPrefix();
  return true;
}

}  // namespace qir::sim::boxsim
