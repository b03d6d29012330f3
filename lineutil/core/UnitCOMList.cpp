// Placeholder until the registry reader lands.
#include "UnitCOM.h"

namespace qir {

void TCOMPort::ListComDevices(TStrings* list) {
  if (list) list->clear();
}

}  // namespace qir
