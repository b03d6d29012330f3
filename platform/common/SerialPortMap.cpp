#include "qir/platform/SerialPortMap.h"

#include "qir/platform/Boxes.h"
#include "qir/platform/Registry.h"

namespace qir::platform {

namespace {

constexpr char kSerialCommKey[] = "hardware\\devicemap\\serialcomm";

// The text of a string value; nothing for a value of another type.
bool ValueText(const RegData& data, std::string& text) {
  if (data.type != kRegSz && data.type != kRegExpandSz) return false;
  text.assign(data.bytes.begin(), data.bytes.end());
  text = text.substr(0, text.find('\0'));
  return true;
}

}  // namespace

std::vector<std::string> SerialPortMapNames() {
  if (AttachedBoxSource() == BoxSource::System) return ListSerialPortNames();
  std::vector<std::string> ports, names;
  auto key = OpenLocalMachine()->OpenKey(kSerialCommKey, RegAccess::Read);
  if (!key) return ports;
  key->ValueNames(names);
  for (const std::string& name : names) {
    RegData data;
    std::string text;
    if (key->ReadValue(name, data) == RegRead::Ok && ValueText(data, text)) ports.push_back(text);
  }
  return ports;
}

}  // namespace qir::platform
