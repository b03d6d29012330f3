// The switcher's message boxes go through SwitcherDialogs(), so a test can
// stand in for the user and see what was shown.
#pragma once

#include <QString>

class QWidget;

namespace qir {

enum class TSwitcherMsg {
  Plain,  // a message box with an OK button
  Error,  // an error box with an OK button
};

class TSwitcherDialogs {
 public:
  virtual ~TSwitcherDialogs() = default;
  virtual void ShowMessage(QWidget* parent, TSwitcherMsg kind, const QString& text) = 0;
};

// The dialogs in use: Qt's message boxes unless an override is alive.
TSwitcherDialogs& SwitcherDialogs();

// Puts other dialogs in place for its lifetime.
class TSwitcherDialogsOverride {
 public:
  explicit TSwitcherDialogsOverride(TSwitcherDialogs& dialogs);
  ~TSwitcherDialogsOverride();
  TSwitcherDialogsOverride(const TSwitcherDialogsOverride&) = delete;
  TSwitcherDialogsOverride& operator=(const TSwitcherDialogsOverride&) = delete;

 private:
  TSwitcherDialogs* previous_;
};

}  // namespace qir
