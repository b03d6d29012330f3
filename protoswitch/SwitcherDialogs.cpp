#include "SwitcherDialogs.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace qir {

namespace {

// Modal boxes titled with the program's name, reading right to left like the
// window: a box is a window of its own and takes the application's reading
// order, not its parent's.
class TQtSwitcherDialogs : public TSwitcherDialogs {
 public:
  void ShowMessage(QWidget* parent, TSwitcherMsg kind, const QString& text) override {
    QMessageBox box(kind == TSwitcherMsg::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.setLayoutDirection(Qt::RightToLeft);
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
