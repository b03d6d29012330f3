// "About": what a window program is, its version, its licence, the notices
// of the libraries it ships, and Qt's own About.
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace qir::about {

// The entry's text, "About TITLE...".
QString EntryText(const QString& title);

// Puts the About entry where this system's users look for it: on Windows at
// the end of `window`'s system menu; where windows have no system menu a
// program can reach (X11, Wayland), as a context-menu action of the window
// (a right click where no control has a menu of its own) with the shortcut
// F1. `title` names the program, as its main window's caption does. Call
// once, before the window is shown.
void AddAboutEntry(QWidget* window, const QString& title);

// Opens the About box over `parent` (window-modal; it deletes itself when
// closed) and returns it.
QDialog* OpenAboutBox(QWidget* parent, const QString& title);

}  // namespace qir::about
