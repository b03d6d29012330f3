#include <QApplication>
#include <string>
#include <vector>

#include "UnitMain.h"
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
  // Copied before QApplication removes the options it knows from argv.
  const std::vector<std::string> arguments(argv, argv + argc);
  QApplication app(argc, argv);
  qir::InitApplication();
  qir::ReadCommandLine(arguments);
  qir::TFormMain form;
  form.show();
  return app.exec();
}
