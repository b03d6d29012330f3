#include "UnitCDC.h"

#include "UnitCOM.h"
#include "UnitUSB.h"

namespace qir {

void TCDC::ListDevices(TStrings* list) {
  if (!list) return;
  list->clear();
  TStrings serial;
  TStrings usb;
  TCOMPort::ListComDevices(&serial);
  TUSBPort::ListUsbDevices(&usb);
  list->insert(list->end(), serial.begin(), serial.end());
  list->insert(list->end(), usb.begin(), usb.end());
}

namespace {

// Trims blanks and control characters at both ends, as the platform's
// string trim does.
std::string TrimBlanks(const std::string& s) {
  auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

DeviceEntry ParseDeviceEntry(const std::string& entry) {
  DeviceEntry d;
  auto at = entry.find("[COM");
  if (at != std::string::npos) {
    d.serial = true;
    std::string rest = entry.substr(at + 1);
    if (!rest.empty()) rest.pop_back();  // the closing "]"
    d.name = rest;
    d.instance = TrimBlanks(entry.substr(0, at));
  } else {
    d.name = entry;
    d.instance = TrimBlanks(entry);
  }
  return d;
}

std::unique_ptr<TCDC> CreateChannel(const DeviceEntry& entry) {
  if (entry.serial) return std::make_unique<TCOMPort>();
  return std::make_unique<TUSBPort>();
}

std::string ReachReason(const std::string& entry) {
  const DeviceEntry d = ParseDeviceEntry(entry);
  auto channel = CreateChannel(d);
  if (channel->Open(d.name, 115200, 10)) return "";
  return d.name + ": " + platform::Describe(channel->OpenError());
}

}  // namespace qir
