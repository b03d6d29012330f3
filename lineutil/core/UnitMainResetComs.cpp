// Reset COMs: clears Windows' COM port number reservations above COM16. On
// Linux's own boxes, which no COM Name Arbiter numbers, its counterpart is
// letting go of the COM names kept for boxes that are not attached.
#include <cstdint>

#include "TRegistry.h"
#include "UnitMainLogic.h"
#include "qir/platform/Boxes.h"

namespace qir {

namespace {

void ForgetAbsentBoxes(THost& host) {
  const platform::ForgottenComNames done = platform::ForgetAbsentComNames();
  if (!done.error.empty()) {
    host.ShowMessage(MsgKind::Error,
                     "Cannot forget the COM names in " + done.file + ": " + done.error);
    return;
  }
  if (done.ports.empty()) {
    host.ShowMessage(MsgKind::Plain,
                     "No COM names to forget: every port that has one is attached.");
    return;
  }
  std::string list;
  for (const std::string& port : done.ports) list += (list.empty() ? "" : ", ") + port;
  host.ShowMessage(MsgKind::Plain, "Forgot the COM names of ports that are not attached: " + list +
                                       ". The attached boxes keep theirs.");
}

}  // namespace

void ResetComReservations(THost& host) {
  if (platform::AttachedBoxSource() == platform::BoxSource::System) {
    ForgetAbsentBoxes(host);
    return;
  }
  TRegistry reg;
  // Missing, or not ours to write: nothing to do and nothing to say.
  if (!reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter")) return;
  try {
    // "ComDB" is a bit map, COM1 in the lowest bit of the first byte; the
    // first two bytes hold COM1 to COM16.
    uint8_t buffer[64] = {};
    const int32_t n = reg.ReadBinaryData("ComDB", buffer, sizeof buffer);
    if (n >= 1) {
      for (int32_t i = 2; i < n; ++i) buffer[i] = 0;
      reg.WriteBinaryData("ComDB", buffer, n);
      host.ShowMessage(MsgKind::Plain, "OK!");
    }
  } catch (const ERegistryException& e) {
    host.ShowMessage(MsgKind::Error, e.what());
  }
  reg.CloseKey();
}

}  // namespace qir
