// The attached boxes on Windows: always the registry, whose walk the serial
// device list does itself (Boxes.h).
#include "qir/platform/Boxes.h"

namespace qir::platform {

BoxSource AttachedBoxSource() { return BoxSource::Registry; }

std::vector<SerialBox> ListSerialBoxes(unsigned, unsigned) { return {}; }

std::vector<std::string> ListSerialPortNames() { return {}; }

std::vector<UsbDevice> ListUsbDevicesWithoutTty() { return {}; }

ForgottenComNames ForgetAbsentComNames() { return {}; }

std::string PortByIdPath(const std::string&) { return {}; }

}  // namespace qir::platform
