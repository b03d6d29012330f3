// qirtool doctor: what a support call needs in one report, as text to paste
// or as JSON. Nothing in it changes a box: the list opens no port, and a
// named box is asked only what the terminal and the debug window ask.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qir/platform/Support.h"

namespace qir::tool {

struct TDoctorBox {
  std::string entry;
  bool serial = false;
  std::string port;  // COMn; empty for USB
  platform::NodeAccess access;
};

// What one named box answered.
struct TDoctorProbe {
  std::string entry;  // as the list has it; what was asked for when absent
  std::string error;  // the box is not attached; nothing else is filled then
  std::string identify;
  bool identifyRecognised = false;
  std::string identifyError;
  std::string model;
  int modelLines = 0;
  std::string modelError;
  bool handshake = false;
  uint32_t streamId = 0;
  int handshakeLines = 0;
  uint16_t optionFlags = 0;
};

struct TDoctorReport {
  std::string programs;
  std::string system;
  std::vector<platform::SupportFact> discovery;
  std::vector<TDoctorBox> boxes;
  std::optional<TDoctorProbe> probe;
};

// The report; `named` asks that box too, each answer awaited up to waitMs.
TDoctorReport MakeDoctorReport(const std::optional<std::string>& named, unsigned waitMs);

// The report as text, every text from the system or a box shown as the
// console shows it; ends with a line feed.
std::string DoctorText(const TDoctorReport& report);
// The same as one JSON object; ends with a line feed.
std::string DoctorJson(const TDoctorReport& report);

}  // namespace qir::tool
