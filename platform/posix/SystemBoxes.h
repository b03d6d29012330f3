// The POSIX back-end's own parts of "the attached boxes" (Boxes.h): the
// system's USB ttys, seen through udev, and the COM names kept for them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qir::platform::posix {

// A tty whose device hangs off a USB device, as udev describes it now.
struct UsbTty {
  unsigned vendorId = 0;
  unsigned productId = 0;
  std::string id;    // the USB serial number, or the device's bus path without one
  std::string tty;   // its device node
  std::string byId;  // its /dev/serial/by-id link, or empty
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
// locked pass. When the configuration cannot be written the new numbers
// hold for this call only.
std::vector<unsigned> ComNumbersFor(const std::vector<ComKey>& keys);

// The key that holds COM `number`; false when none does.
bool ComOwner(unsigned number, ComKey& key);

// The tty that plays a COM name on the system source; empty when the name is
// nobody's or its box is not attached now.
std::string SystemPortTty(std::string_view port);

}  // namespace qir::platform::posix
