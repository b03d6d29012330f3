// qirview: the debug file viewer; a file named on the command line opens
// at once.
#include <QApplication>
#include <QIcon>

#include "UnitView.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName("QIR");
  QApplication::setApplicationName("qirview");
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/qirview.png")));
  TFormView form;
  form.show();
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) form.OpenFile(args.at(1));
  return app.exec();
}
