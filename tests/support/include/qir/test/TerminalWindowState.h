// What a window test reads off lineutil's terminal window: the colour an
// indicator shows on the screen.
#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "UnitTerminalLogic.h"

namespace qir::test {

// A pixel of the indicator's fill as painted.
inline qir::TColour ShownColour(QLabel* label) {
  const QColor c = label->grab().toImage().pixelColor(1, 1);
  return {static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
          static_cast<uint8_t>(c.blue())};
}

}  // namespace qir::test
