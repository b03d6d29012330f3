// Start-up of lineutil, apart from the window so tools and tests can share it.
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include "UnitMain.h"

namespace qir {

namespace {

// Windows' MS Sans Serif is a bitmap font, and Qt sizes bitmap faces by
// their cell height but asks Windows for that many pixels of character
// height: an 8 pt form gets the 10 pt bitmap, and its texts are cut. Its
// outline twin, Microsoft Sans Serif, has the same metrics and scales
// exactly, so where it is there the forms are drawn in it.
void PreferOutlineTwin(const QString& bitmapFace) {
  const QString twin = QFont::substitute(bitmapFace);
  if (!QFontDatabase::hasFamily(bitmapFace) || QFontDatabase::isSmoothlyScalable(bitmapFace) ||
      !QFontDatabase::isSmoothlyScalable(twin))
    return;
  QFont font = QGuiApplication::font();
  font.setStyleStrategy(QFont::ForceOutline);
  QGuiApplication::setFont(font);
}

}  // namespace

void InitApplication() {
  QGuiApplication::setApplicationName(QStringLiteral("lineutil"));
  // Where the Windows bitmap font is missing, a sans serif of similar metrics.
  const QString formFace = QStringLiteral("MS Sans Serif");
  QFont::insertSubstitutions(formFace,
                             {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                              QStringLiteral("Liberation Sans")});
  PreferOutlineTwin(formFace);
}

void ReadCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.size() > 1 &&
      HasAdminSwitch(std::vector<std::string>(arguments.begin() + 1, arguments.end())))
    AdminMode = true;
}

}  // namespace qir
