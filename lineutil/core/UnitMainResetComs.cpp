// Reset COMs: clears Windows' COM port number reservations above COM16.
#include <cstdint>

#include "TRegistry.h"
#include "UnitMainLogic.h"

namespace qir {

void ResetComReservations(THost& host) {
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
