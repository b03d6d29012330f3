// Placeholder until the termios2 back-end lands: every port is missing.
#include "qir/platform/Serial.h"

namespace qir::platform {
PortHandle OpenPort(const std::string&) { return kInvalidPortHandle; }
bool SetupPortQueues(PortHandle, uint32_t, uint32_t) { return false; }
bool GetPortState(PortHandle, LineState&) { return false; }
bool BuildPortState(const std::string&, LineState&) { return false; }
bool SetPortState(PortHandle, const LineState&) { return false; }
bool SetPortTimeouts(PortHandle, const CommTimeouts&) { return false; }
bool ReadPort(PortHandle, void*, uint32_t, uint32_t& got) { got = 0; return false; }
bool WritePort(PortHandle, const void*, uint32_t, uint32_t& put) { put = 0; return false; }
bool PurgePort(PortHandle, uint32_t) { return false; }
void ClosePort(PortHandle) {}
std::string NativePortPath(const std::string&) { return {}; }
}  // namespace qir::platform
