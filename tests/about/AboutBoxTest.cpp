// The About entry where the system puts it, and what the box says.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include "AboutBox.h"
#include "qir/Version.h"
#include "qir/platform/SystemMenu.h"

namespace {

const QString kTitle = QStringLiteral("QIR Test Window");

QDialog* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QDialog*>(w);
    if (box && box->objectName() == QLatin1String("AboutBox") && box->isVisible()) return box;
  }
  return nullptr;
}

QString PageText(QDialog* box, const QString& tab) {
  auto* pages = box->findChild<QTabWidget*>();
  if (!pages) return {};
  for (int i = 0; i < pages->count(); ++i) {
    if (pages->tabText(i) == tab)
      return qobject_cast<QPlainTextEdit*>(pages->widget(i))->toPlainText();
  }
  return {};
}

}  // namespace

class AboutBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Where windows have no system menu a program can add to, the entry is a
  // context action of the window, and F1 reaches it.
  void entryIsAContextActionWithF1() {
    if (qir::platform::HasSystemMenu()) QSKIP("this system has a system menu");
    QWidget window;
    qir::about::AddAboutEntry(&window, kTitle);
    QCOMPARE(window.contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* about = window.findChild<QAction*>(QStringLiteral("actionAbout"));
    QVERIFY(about);
    QVERIFY(window.actions().contains(about));
    QCOMPARE(about->text(), QStringLiteral("About QIR Test Window..."));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!OpenBox());
    QTest::keyClick(&window, Qt::Key_F1);
    QDialog* box = OpenBox();
    QVERIFY(box);
    QCOMPARE(box->parentWidget(), &window);
    box->close();
    QTRY_VERIFY(!OpenBox());
  }

  // The version, the licence, the notices and Qt's own About.
  void boxSaysVersionLicenceAndNotices() {
    QWidget window;
    window.show();
    QDialog* box = qir::about::OpenAboutBox(&window, kTitle);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("About QIR Test Window"));
    const QString heading = box->findChild<QLabel*>(QStringLiteral("labelAbout"))->text();
    QVERIFY2(heading.contains(QString::fromUtf8(qir::version::Text())), qPrintable(heading));
    QVERIFY2(heading.contains(QStringLiteral("MIT licence")), qPrintable(heading));
    QVERIFY(PageText(box, QStringLiteral("Licence")).startsWith(QStringLiteral("MIT License")));
    const QString notices = PageText(box, QStringLiteral("Third-party notices"));
    for (const char* named : {"Qt 6.4.2", "LGPL-3.0", "qt-windows.sh", "zlib", "CLI11",
                              "libusb-1.0", "libudev", "winpthreads", "libstdc++"})
      QVERIFY2(notices.contains(QLatin1String(named)), named);

    auto* aboutQt = box->findChild<QPushButton*>(QStringLiteral("buttonAboutQt"));
    QVERIFY(aboutQt);
    QString shown;
    // Qt's About runs a modal loop of its own: read it and close it from there.
    QTimer::singleShot(0, this, [&shown] {
      QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
      auto* qtBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      shown = qtBox->text();
      qtBox->accept();
    });
    aboutQt->click();
    QVERIFY2(shown.contains(QStringLiteral("Qt version")), qPrintable(shown));
    box->close();
  }
};

QTEST_MAIN(AboutBoxTest)
#include "AboutBoxTest.moc"
