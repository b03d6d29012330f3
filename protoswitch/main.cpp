// protoswitch: finds a box on a COM port and switches its output protocol.
// It takes no arguments but --version, and none reaches Qt: only the
// program name does.
#include <QApplication>
#include <QIcon>

#include "AboutBox.h"
#include "SwitcherStart.h"
#include "Unit1.h"
#include "qir/Version.h"

int main(int argc, char** argv) {
  if (qir::version::AnswerVersion(argc, argv, "protoswitch")) return 0;
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/protoswitch.png")));
  qir::InitSwitcher();
  qir::TForm1 Form1;
  qir::about::AddAboutEntry(&Form1, QStringLiteral("QIR Protocol Switcher"));
  Form1.show();
  return app.exec();
}
