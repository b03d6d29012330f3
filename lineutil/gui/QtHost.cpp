#include "QtHost.h"

#include <QCoreApplication>
#include <QWidget>

#include "Dialogs.h"
#include "QtText.h"
#include "UnitProgress.h"

namespace qir {

TQtHost::TQtHost(QWidget* mainWindow) : main_(mainWindow) {}

bool TQtHost::AskYesNo(const std::string& text) {
  return Dialogs().AskYesNo(main_, QStrWindows1252(text));
}

void TQtHost::ShowMessage(MsgKind kind, const std::string& text) {
  Dialogs().ShowMessage(main_, kind, QStrWindows1252(text));
}

void TQtHost::ShowProgress(int32_t position, int32_t maximum) {
  qir::ShowProgress(position, maximum);
}

void TQtHost::CloseProgress() { qir::CloseProgress(); }

void TQtHost::ProcessMessages() { QCoreApplication::processEvents(); }

void TQtHost::SetBusyCursor(bool busy) {
  if (busy) main_->setCursor(Qt::WaitCursor);
  else main_->unsetCursor();
}

void TQtHost::FocusMain() { main_->activateWindow(); }

}  // namespace qir
