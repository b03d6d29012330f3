// Linked with lineutil's own main(): after the main window's first refresh
// tick, prints its device list, one entry a line, and quits with 0.
#include <QApplication>
#include <QCoreApplication>
#include <QListWidget>
#include <QTimer>
#include <cstdio>

#include "UnitMain.h"

namespace {

void PrintAndQuit(qir::TFormMain* form) {
  for (int i = 0; i < form->ListBoxDevices->count(); ++i)
    std::printf("%s\n", qPrintable(form->ListBoxDevices->item(i)->text()));
  std::fflush(stdout);
  QCoreApplication::exit(0);
}

void Probe() {
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* form = qobject_cast<qir::TFormMain*>(w);
      if (!form) continue;
      // Queued, so the window's own handler of the tick has run first.
      QObject::connect(form->TimerRefresh, &QTimer::timeout, form,
                       [form] { QTimer::singleShot(0, form, [form] { PrintAndQuit(form); }); });
      return;
    }
    QCoreApplication::exit(1);
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Probe)
