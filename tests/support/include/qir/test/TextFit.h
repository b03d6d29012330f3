// Whether every text of a window shows whole: each label's, button's, check
// box's, radio button's and group box caption's text measured in the
// control's own font against the room the control gives it.
#pragma once

#include <QSize>
#include <QString>
#include <vector>

class QWidget;

namespace qir::test {

struct TextMisfit {
  QString control;  // object name
  QString text;
  QString family;  // the face the font resolved to
  QString asked;   // the face the font asks for, when it resolved to another
  QSize needed;    // the text's extent in that face; invalid when it fits
  QSize room;      // what the control leaves for it; invalid when it fits
};

// The controls under `window` (hidden ones too: other modes show them)
// whose text is cut off. Polishes each control first, so style sheets have
// set its font. On the Windows platform, and where QIR_WINDOWS_FACES gives
// the Windows faces, a text shown in another face than its font asks for
// is a misfit too: it was measured with the wrong metrics. (A font that
// takes outlines only may show in its family's first substitute.)
std::vector<TextMisfit> TextMisfits(QWidget& window);

// When QIR_WINDOWS_FACES names a folder, adds its Tahoma and MS Sans Serif
// (Wine's, from fonts-wine) to the application, so the texts are measured
// with Windows metrics; call before the windows exist. False when the
// variable is set but no face could be added.
bool UseWindowsFaces();

// One line per misfit, for a test's failure message; empty when none.
QString Describe(const std::vector<TextMisfit>& misfits);

}  // namespace qir::test
