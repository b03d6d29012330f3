// The system's serial-port map, "hardware\devicemap\serialcomm": the names
// of the serial ports there are now, as the protocol switcher lists them.
#pragma once

#include <string>
#include <vector>

namespace qir::platform {

// The text of each value, such as "COM3", in the order the registry
// enumerates them; a value of another type is passed over. None when the
// key cannot be opened. On Linux's system source (Boxes.h), the COM names of
// the USB serial ports attached now.
std::vector<std::string> SerialPortMapNames();

}  // namespace qir::platform
