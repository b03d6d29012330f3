// qirbench, the service bench: updates many boxes at once from a window.
#include <QApplication>
#include <QIcon>

#include "AboutBox.h"
#include "UnitBench.h"
#include "libusbK.h"
#include "qir/Version.h"

int main(int argc, char** argv) {
  if (qir::version::AnswerVersion(argc, argv, "qirbench")) return 0;
  qir::TLibUsbKBinding libusbk;
  QApplication app(argc, argv);
  QApplication::setOrganizationName("QIR");
  QApplication::setApplicationName("qirbench");
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/qirbench.png")));
  qir::bench::TFormBench form;
  qir::about::AddAboutEntry(&form, QStringLiteral("QIR Service Bench"));
  form.show();
  return app.exec();
}
