#include <QApplication>
#include <QIcon>
#include <string>
#include <vector>

#include "AboutBox.h"
#include "UnitMain.h"
#include "libusbK.h"
#include "qir/Version.h"

int main(int argc, char** argv) {
  if (qir::version::AnswerVersion(argc, argv, "lineutil")) return 0;
  qir::TLibUsbKBinding libusbk;
  const std::vector<std::string> arguments(argv, argv + argc);
  // Qt sees the program name only: the parameters are ours, and Qt would act
  // on its own options among them (-platform, -reverse, -stylesheet, ...).
  // The platform plugin still comes from QT_QPA_PLATFORM.
  char programName[] = "lineutil";
  char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
  int qtArgc = 1;
  QApplication app(qtArgc, qtArgv);
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/lineutil.png")));
  qir::InitApplication();
  qir::ReadCommandLine(arguments);
  qir::TFormMain form;
  qir::about::AddAboutEntry(&form, QStringLiteral("QIR CallerID/Recorder Utility"));
  form.show();
  return app.exec();
}
