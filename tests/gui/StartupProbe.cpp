// Linked with lineutil's own main(): once the event loop runs, checks that
// the command line left Qt's settings alone and quits with 0, or with 1 and
// the reason on stderr.
#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>

#include "UnitMain.h"

namespace {

constexpr char kCaption[] = "QIR CallerID/Recorder Utility";

int Check() {
  const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return std::fprintf(stderr, "no QApplication\n"), 1;
  if (app->layoutDirection() != Qt::LeftToRight)
    return std::fprintf(stderr, "layout mirrored\n"), 1;
  if (!app->styleSheet().isEmpty()) return std::fprintf(stderr, "style sheet read\n"), 1;
  int forms = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* form = qobject_cast<qir::TFormMain*>(w);
    if (!form) continue;
    ++forms;
    // Qt's caption option acts on the native window, not the widget.
    const QString caption = form->windowHandle() ? form->windowHandle()->title() : QString();
    if (form->windowTitle() != QLatin1String(kCaption) || caption != QLatin1String(kCaption))
      return std::fprintf(stderr, "caption %s\n", qPrintable(caption)), 1;
    if (form->layoutDirection() != Qt::LeftToRight)
      return std::fprintf(stderr, "window mirrored\n"), 1;
    if (form->ButtonResetCOMS->isVisibleTo(form) != qir::AdminMode)
      return std::fprintf(stderr, "Reset COMs visibility\n"), 1;
  }
  if (forms != 1) return std::fprintf(stderr, "%d main windows\n", forms), 1;
  std::printf("admin %d\n", qir::AdminMode ? 1 : 0);
  return 0;
}

void Probe() {
  QTimer::singleShot(0, [] { QCoreApplication::exit(Check()); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Probe)
