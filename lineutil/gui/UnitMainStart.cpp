// Start-up of lineutil, apart from the window so tools and tests can share it.
#include <QFont>
#include <QGuiApplication>

#include "UnitMain.h"

namespace qir {

void InitApplication() {
  QGuiApplication::setApplicationName(QStringLiteral("lineutil"));
  // Where the Windows bitmap font is missing, a sans serif of similar metrics.
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                              QStringLiteral("Liberation Sans")});
}

void ReadCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.size() > 1 &&
      HasAdminSwitch(std::vector<std::string>(arguments.begin() + 1, arguments.end())))
    AdminMode = true;
}

}  // namespace qir
