// qirbench, the service bench: updates many boxes at once from a window.
#include <QApplication>
#include <QIcon>

#include "UnitBench.h"
#include "libusbK.h"

namespace {

// Frees libusbK however the program ends.
struct TLibUsbKBinding {
  TLibUsbKBinding() { qir::LoadLibUsbK(); }
  ~TLibUsbKBinding() { qir::FreeLibUsbK(); }
};

}  // namespace

int main(int argc, char** argv) {
  TLibUsbKBinding libusbk;
  QApplication app(argc, argv);
  QApplication::setOrganizationName("QIR");
  QApplication::setApplicationName("qirbench");
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/qirbench.png")));
  qir::bench::TFormBench form;
  form.show();
  return app.exec();
}
