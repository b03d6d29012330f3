// The message of the serial component's error that a call raises, so a test
// compares a box's text with the component's own.
#pragma once

#include <QString>

#include "ComPort.h"

namespace qir::test {

// Empty when `f` raises nothing.
template <class F>
QString Raised(F f) {
  try {
    f();
  } catch (const EComPort& e) {
    return QString::fromStdString(e.what());
  }
  return {};
}

}  // namespace qir::test
