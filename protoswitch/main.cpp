// protoswitch: finds a box on a COM port and switches its output protocol.
// It takes no arguments, and none reaches Qt: only the program name does.
#include <QApplication>
#include <QIcon>

#include "SwitcherStart.h"
#include "Unit1.h"

int main(int argc, char** argv) {
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/protoswitch.png")));
  qir::InitSwitcher();
  qir::TForm1 Form1;
  Form1.show();
  return app.exec();
}
