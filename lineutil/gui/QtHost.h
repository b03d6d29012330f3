// The host of the core's long procedures when the main window runs them.
#pragma once

#include "Host.h"

class QWidget;

namespace qir {

class TQtHost : public THost {
 public:
  explicit TQtHost(QWidget* mainWindow);

  bool AskYesNo(const std::string& text) override;
  void ShowMessage(MsgKind kind, const std::string& text) override;
  void ShowProgress(int32_t position, int32_t maximum) override;
  void CloseProgress() override;
  void ProcessMessages() override;
  // The hourglass on the main window; the default cursor again when false.
  void SetBusyCursor(bool busy) override;
  void FocusMain() override;

 private:
  QWidget* main_;
};

}  // namespace qir
