// The POSIX back-end's own parts of "the attached boxes" (Boxes.h): the
// system's USB ttys, seen through udev, and the COM names kept for them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qir::platform::systembox {

// A tty whose device hangs off a USB device, as udev describes it now.
struct UsbTty {
  unsigned vendorId = 0;
  unsigned productId = 0;
  // The USB serial number; with "@" and the bus path ("A1B2C3@1-2") when
  // another attached device of the same ids has that number too; the bus
  // path alone without a usable one.
  std::string id;
  std::string tty;     // its device node
  std::string byId;    // its /dev/serial/by-id link, or empty
  std::string driver;  // the kernel driver that made it ("ftdi_sio"), or empty
};

// Every USB tty attached now, one per USB device (its first interface's),
// in udev's order. Empty when udev cannot be asked.
std::vector<UsbTty> ListUsbTtys();

// The digits of a COM name ("COM7", any letter case, at most five digits):
// "7"; empty for a text that is no COM name.
std::string_view ComDigits(std::string_view port);

// Who a COM name was given to.
struct ComKey {
  unsigned vendorId = 0;
  unsigned productId = 0;
  std::string id;
};

// The COM number of each key, in order, giving numbers to keys seen for the
// first time and keeping them in the user's configuration, all in one
// locked pass. When the configuration cannot be written (or stays locked)
// the new numbers are kept in this process for as long as it runs. 0 for a
// key that finds no number free up to COM99999.
std::vector<unsigned> ComNumbersFor(const std::vector<ComKey>& keys);

// The key that holds COM `number`, in the configuration or in this process;
// false when none does.
bool ComOwner(unsigned number, ComKey& key);

struct ForgetResult {
  std::vector<unsigned> forgotten;  // the numbers let go, in order
  std::string path;                 // the configuration file
  std::string error;                // why it could not be rewritten; empty when it was
};

// Lets go of every COM name whose key is not among `attached`, in the
// configuration and in this process.
ForgetResult ForgetComNamesExcept(const std::vector<ComKey>& attached);

// The file the COM names are kept in, as it is now, for the support report.
struct ComNamesFileState {
  std::string path;   // empty when neither XDG_CONFIG_HOME nor HOME names a folder
  std::string state;  // "3 names", "not made yet", "a symbolic link, not followed", ...
};
ComNamesFileState ComNamesFile();

// The tty that plays a COM name on the system source; empty when the name is
// nobody's or its box is not attached now.
std::string SystemPortTty(std::string_view port);

}  // namespace qir::platform::systembox
