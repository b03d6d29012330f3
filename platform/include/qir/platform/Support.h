// What a support call asks about this machine: the system, where the
// programs learn of boxes, and whether this user may open a box's node.
// Nothing here opens a box as a channel or sends it a byte.
#pragma once

#include <string>
#include <vector>

namespace qir::platform {

// One line of the report: what was looked at, and what was found.
struct SupportFact {
  std::string name;
  std::string value;
};

// The system's name and version ("Linux 6.1.0-18-amd64 x86_64, Debian
// GNU/Linux 12 (bookworm)"; "Windows 10.0.19045, Wine 8.0").
std::string SystemDescription();

// The system's part of where boxes are found, one fact a line: on Linux
// udev, the boxes' udev rule, the user's groups against the groups the
// boxes' nodes need, and the COM-name file; on Windows what the library
// loader searches. The registry walk and libusbK are the core's to tell.
std::vector<SupportFact> BoxDiscoveryFacts();

// Whether this user may open a box's node, and why not.
struct NodeAccess {
  std::string node;    // the tty, the USB node or the device path looked at
  std::string driver;  // what serves it; empty when that is not known
  bool canOpen = false;
  std::string why;  // why not; empty when it can
};

// A serial port by its name ("COM7"). Linux: the node's owner, mode and
// this user's groups, and whether a process holds it; the port is not
// opened. Windows: the port opened without sharing and closed at once, as
// nothing else tells whether another program holds it (its line settings
// are not touched).
NodeAccess SerialPortAccess(const std::string& portName);

// A USB box by the device path libusbK's list gives; `service` is the
// driver that list names. Linux: as for a serial node. Windows: the path
// opened for its attributes only, which reaches no pipe.
NodeAccess UsbDeviceAccess(const std::string& devicePath, const std::string& service);

}  // namespace qir::platform
