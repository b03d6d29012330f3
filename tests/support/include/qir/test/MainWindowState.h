// What a window test reads off lineutil's main window: the list's lines, the
// selected rows and the action buttons' states.
#pragma once

#include <QList>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>

#include "UnitMain.h"

namespace qir::test {

inline QStringList Lines(const QListWidget* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

inline QList<int> SelectedRows(const QListWidget* list) {
  QList<int> rows;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) rows << i;
  return rows;
}

// The three action buttons' enabled states, Update, Terminal, Debug.
inline QList<bool> ActionButtons(const TFormMain& form) {
  return {form.ButtonUpdate->isEnabled(), form.ButtonTerminal->isEnabled(),
          form.ButtonDebug->isEnabled()};
}

}  // namespace qir::test
