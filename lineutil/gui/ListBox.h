// A single-selection list that behaves as a Windows list box: once a line is
// chosen one line stays selected, so a click on the empty space below the
// lines, or Ctrl+click or Ctrl+Space on the selected line, does not empty the
// selection. Clearing it from code (clearSelection) still works.
#pragma once

class QListWidget;

namespace qir {

// Gives the list a selection model that refuses to deselect its line.
void KeepOneSelected(QListWidget* list);

}  // namespace qir
