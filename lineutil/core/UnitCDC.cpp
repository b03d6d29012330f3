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
