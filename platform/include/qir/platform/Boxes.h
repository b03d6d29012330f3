// The attached boxes: where the programs learn which boxes are there.
//
// Windows keeps one answer, the registry: the serial list is the walk over
// SERIALCOMM and the USB enumeration key, the USB list is libusbK's own.
// Linux has two, chosen by one rule: with $QIR_PREFIX set (non-empty), the
// stand-in in that folder (its system.reg, dosdevices links and our
// libusbK.so's simulated devices), as the simulator and the tests use; with
// it unset, the system itself (udev's tty devices, with the COM names kept
// in the user's configuration; for the USB list, our libusbK.so over
// libusb, which follows the same rule). The default prefix ~/.local/share/qir
// remains the simulator's folder when it is given none, but a program
// started without QIR_PREFIX no longer looks there for boxes: a technician
// who installs the package sets nothing and sees the real ones.
//
// A hook rather than the system's boxes written into the registry file, as
// Wine's mount manager fills SERIALCOMM: that file would have to be
// rewritten by whichever program lists first, on every tick, and would go
// stale when it stopped; the hook leaves the Windows walk as it is and reads
// udev, which is always current.
#pragma once

#include <string>
#include <vector>

namespace qir::platform {

enum class BoxSource {
  Registry,  // the registry walk (Windows, or the registry file stand-in)
  System,    // the system's own device list (Linux without QIR_PREFIX)
};

BoxSource AttachedBoxSource();

// A box a kernel serial driver serves (cdc_acm, ftdi_sio, ...).
struct SerialBox {
  std::string id;    // the USB serial number, or the bus path ("1-2.4") without one
  std::string port;  // "COM7": the same for the same id after a replug or reboot
  std::string tty;   // "/dev/ttyUSB0"
  std::string byId;  // "/dev/serial/by-id/...", empty when udev made none
};

// System source only: the serial boxes of these USB ids attached now,
// ordered by COM number. A box seen for the first time gets the lowest free
// COM name from COM3 on (COM1 and COM2 are the board's own ports on the
// machines the programs come from) and keeps it in the user's configuration
// ($XDG_CONFIG_HOME/qir/com-ports). Opens no port. Empty for the registry
// source, whose walk is the caller's.
std::vector<SerialBox> ListSerialBoxes(unsigned vendorId, unsigned productId);

// System source only: the COM names of every USB serial port attached now,
// whatever its ids, in COM order: what SERIALCOMM holds on Windows, for a
// search of every port. Names are given and kept as for the boxes.
std::vector<std::string> ListSerialPortNames();

// A USB device that no kernel serial driver serves (it has no tty), for our
// libusbK's device list on the system source.
struct UsbDevice {
  unsigned vendorId = 0;
  unsigned productId = 0;
  std::string id;    // as SerialBox::id
  std::string node;  // "/dev/bus/usb/001/010"
};

// System source only: every such device attached now, any ids. Opens none.
std::vector<UsbDevice> ListUsbDevicesWithoutTty();

// What forgetting the COM names of absent boxes did.
struct ForgottenComNames {
  std::vector<std::string> ports;  // "COM5", in COM order
  std::string file;                // where the names are kept
  std::string error;               // why the file could not be rewritten; empty when it was
};

// System source only: lets go of the COM names kept for the USB serial
// ports (boxes or not) that are not attached now, so their numbers are free
// for new boxes; attached ones keep theirs. Reset COMs on Linux, where no
// COM Name Arbiter exists. Nothing to do on the registry source.
ForgottenComNames ForgetAbsentComNames();

// The /dev/serial/by-id link of a port name such as "COM7", empty when there
// is none (the stand-in's ports, a tty udev named no link for, Windows).
std::string PortByIdPath(const std::string& portName);

}  // namespace qir::platform
