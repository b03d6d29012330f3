// The main window's logic, free of any window toolkit (the window itself is
// lineutil/gui's UnitMain).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "Types.h"
#include "UnitCDC.h"

namespace qir {

class TUFile;

// Program-wide administrator flag, set once at start-up.
extern bool AdminMode;

// True when any parameter (program path excluded) contains "/Admin",
// same letter case, anywhere in it.
bool HasAdminSwitch(const std::vector<std::string>& parameters);

// Index of the line to select after a refresh: the first line equal to
// `remembered` ignoring letter case, else the first line; -1 for an empty list.
int SelectAfterRefresh(const TStrings& lines, const std::string& remembered);

// The Reset COMs action: clears COM port reservations above COM16; on the
// Linux system source, forgets the COM names of ports not attached.
void ResetComReservations(THost& host);

// Makes the channel for an entry; tests put a simulated box here.
using ChannelFactory = std::function<std::unique_ptr<TCDC>(const DeviceEntry&)>;

// The checks after the open dialog: "File not found!", then LoadFromFile.
// True when the file is loaded; otherwise the error box has been shown.
bool LoadUpdateFile(THost& host, TUFile& file, const std::string& path);

// UpdateDevice's result when the box never came back in update mode.
inline constexpr char kCannotEnterUpdateMode[] = "Cannot Enter Update Mode!";
// The confirmation's text, both versions as they came.
std::string UpdateQuestion(const std::string& oldVersion, const std::string& newVersion);
// The box's version back out of UpdateQuestion's text. A version may hold
// line ends of its own, so it is told from the question's by the file's
// version, which is known. False for any other text.
bool ParseUpdateQuestion(const std::string& text, const std::string& newVersion,
                         std::string& oldVersion);

// The whole exchange with the box; ends with one message box. Returns the
// result text ("OK" on success). Reads the file through a cursor of its own,
// so several boxes may be updated from one file at once.
std::string UpdateDevice(THost& host, const TUFile& file, const std::string& entry,
                         const ChannelFactory& makeChannel = CreateChannel);

}  // namespace qir
