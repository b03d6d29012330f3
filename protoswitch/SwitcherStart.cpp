#include "SwitcherStart.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QtGlobal>

// Resources of a static library must be registered by name, outside any
// namespace.
static void InitSwitcherResources() { Q_INIT_RESOURCE(protoswitch); }

namespace qir {

namespace {

constexpr char kStyleResource[] = ":/protoswitch/AquaLightSlate.qss";

}  // namespace

bool ApplyStyle(const QString& resource) {
  QFile style(resource);
  if (!style.open(QIODevice::ReadOnly | QIODevice::Text)) {
    qWarning("Aqua Light Slate: %s", qPrintable(style.errorString()));
    return false;
  }
  // Qt reports a style sheet it cannot parse and keeps the standard look.
  qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
  return true;
}

void InitSwitcher() {
  InitSwitcherResources();
  QApplication::setApplicationName(QStringLiteral("protoswitch"));
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans Condensed"),
                                                        QStringLiteral("DejaVu Sans")});
  ApplyStyle(QString::fromLatin1(kStyleResource));
}

}  // namespace qir
