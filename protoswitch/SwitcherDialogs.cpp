#include "SwitcherDialogs.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace qir {

namespace {

// Modal boxes titled with the program's name; a box inherits the reading
// order of the window it belongs to.
class TQtSwitcherDialogs : public TSwitcherDialogs {
 public:
  void ShowMessage(QWidget* parent, TSwitcherMsg kind, const QString& text) override {
    QMessageBox box(kind == TSwitcherMsg::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.exec();
  }
};

TSwitcherDialogs*& Current() {
  static TQtSwitcherDialogs qt;
  static TSwitcherDialogs* current = &qt;
  return current;
}

}  // namespace

TSwitcherDialogs& SwitcherDialogs() { return *Current(); }

TSwitcherDialogsOverride::TSwitcherDialogsOverride(TSwitcherDialogs& dialogs)
    : previous_(Current()) {
  Current() = &dialogs;
}

TSwitcherDialogsOverride::~TSwitcherDialogsOverride() { Current() = previous_; }

}  // namespace qir
