// qirview: the debug file viewer; a file named on the command line opens
// at once.
#include <QApplication>
#include <QIcon>

#include "AboutBox.h"
#include "UnitView.h"
#include "qir/Version.h"

int main(int argc, char** argv) {
  if (qir::version::AnswerVersion(argc, argv, "qirview")) return 0;
  QApplication app(argc, argv);
  QApplication::setOrganizationName("QIR");
  QApplication::setApplicationName("qirview");
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/qirview.png")));
  TFormView form;
  qir::about::AddAboutEntry(&form, QStringLiteral("QIR Debug Viewer"));
  form.show();
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) form.OpenFile(args.at(1));
  return app.exec();
}
