// The dialog interface: Qt's boxes and open dialog as the windows ask for
// them, the scripted stand-in, and the main window's host.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "Dialogs.h"
#include "QtHost.h"
#include "UnitMain.h"
#include "UnitProgress.h"
#include "qir/test/ScriptedDialogs.h"
#include "qir/test/TempHome.h"

using qir::MsgKind;
using ScriptedKind = qir::test::ScriptedDialogs::Kind;
Q_DECLARE_METATYPE(qir::MsgKind)

namespace {

// Runs `check` on the modal dialog once it is up; a dialog that `check` left
// open (a failed comparison returns early) is closed, so the test never hangs.
void WhenModalShown(std::function<void(QWidget*)> check) {
  // The pending timer owns the poll; the poll itself holds only a weak
  // reference, so nothing is left behind once the dialog was seen.
  auto poll = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weak = poll;
  *poll = [check, weak]() {
    auto self = weak.lock();
    if (!self) return;
    if (QWidget* modal = QApplication::activeModalWidget()) {
      check(modal);
      if (modal->isVisible()) modal->close();
      return;
    }
    QTimer::singleShot(10, [self]() { (*self)(); });
  };
  QTimer::singleShot(0, [poll]() { (*poll)(); });
}

}  // namespace

class TestDialogs : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qir::InitApplication(); }

  void nameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("update file") << "QIR Update File|*.qiru|All Files|*.*"
                                 << QStringList{"QIR Update File (*.qiru)", "All Files (*)"};
    QTest::newRow("several patterns")
        << "Debug|*.qird;*.bin" << QStringList{"Debug (*.qird *.bin)"};
    QTest::newRow("name without patterns dropped")
        << "Text|*.txt|Orphan" << QStringList{"Text (*.txt)"};
    QTest::newRow("empty") << "" << QStringList{};
  }
  void nameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(qir::QtNameFilters(filter), expected);
  }

  // The open dialog as the Update button asks for it.
  void qtOpenDialogTakesOptions_data() {
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<bool>("showHidden");
    QTest::addColumn<QString>("selectedFilter");
    QTest::addColumn<QString>("selectedNativeFilter");
    QTest::newRow("first filter, hidden files") << 1 << true << "QIR Update File"
                                                << "QIR Update File (*.qiru)";
    QTest::newRow("second filter") << 2 << false << "All Files"
                                   << "All Files (*)";
    QTest::newRow("index out of range") << 7 << false << "QIR Update File"
                                        << "QIR Update File (*.qiru)";
  }
  void qtOpenDialogTakesOptions() {
    QFETCH(int, filterIndex);
    QFETCH(bool, showHidden);
    QFETCH(QString, selectedFilter);
    QFETCH(QString, selectedNativeFilter);
    // The Windows platform shows the system's own dialog: Qt reports its
    // chosen filter with the patterns, and a file cannot be picked in it
    // through the widget.
    const bool native = QGuiApplication::platformName() == QLatin1String("windows");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString chosen = dir.filePath("box.qiru");
    qir::test::TempHome home;
    const QString documents = home.Documents();

    bool checked = false;
    WhenModalShown([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      QVERIFY(dialog);
      checked = true;
      QCOMPARE(dialog->nameFilters(), (QStringList{"QIR Update File (*.qiru)", "All Files (*)"}));
      // Only the names show, as on Windows.
      QCOMPARE(dialog->selectedNameFilter(), native ? selectedNativeFilter : selectedFilter);
      QCOMPARE(bool(dialog->filter() & QDir::Hidden), showHidden);
      QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
      // Not the working folder, which is the install folder on Windows.
      QCOMPARE(QDir::toNativeSeparators(dialog->directory().absolutePath()), documents);
      if (native) return;  // closed by WhenModalShown
      dialog->setDirectory(dir.path());
      dialog->selectFile("box.qiru");
      static_cast<QDialog*>(dialog)->accept();
    });
    qir::TQtDialogs dialogs;
    qir::TOpenDialogOptions options{
        "QIR Update File|*.qiru|All Files|*.*", filterIndex, showHidden, {}};
    const std::optional<QString> path = dialogs.OpenFile(nullptr, options);
    QVERIFY(checked);
    if (native) QSKIP("the Windows platform's own dialog takes no file from the test");
    // A name that does not exist yet comes back; the caller reports it.
    QVERIFY(path.has_value());
    QCOMPARE(QDir::fromNativeSeparators(*path), chosen);
  }

  void qtOpenDialogCancelled() {
    WhenModalShown([](QWidget* modal) { modal->close(); });
    qir::TQtDialogs dialogs;
    QVERIFY(!dialogs.OpenFile(nullptr, {"All Files|*.*", 1, false, {}}).has_value());
  }

  void qtMessageBoxes_data() {
    QTest::addColumn<MsgKind>("kind");
    QTest::addColumn<bool>("waits");  // ShowMessage; OpenMessage returns at once
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    for (bool waits : {true, false}) {
      const char* call = waits ? "ShowMessage" : "OpenMessage";
      QTest::addRow("%s, error", call)
          << MsgKind::Error << waits << "Error" << int(QMessageBox::Critical);
      QTest::addRow("%s, information", call)
          << MsgKind::Information << waits << "Information" << int(QMessageBox::Information);
      QTest::addRow("%s, plain", call)
          << MsgKind::Plain << waits << "lineutil" << int(QMessageBox::NoIcon);
    }
  }
  void qtMessageBoxes() {
    QFETCH(MsgKind, kind);
    QFETCH(bool, waits);
    QFETCH(QString, title);
    QFETCH(int, icon);
    QPointer<QMessageBox> seen;
    bool checked = false;
    auto check = [&](QWidget* modal) {
      seen = qobject_cast<QMessageBox*>(modal);
      QVERIFY(seen);
      checked = true;
      QCOMPARE(seen->windowTitle(), title);
      QCOMPARE(int(seen->icon()), icon);
      // The system's line breaks show as line breaks.
      QCOMPARE(seen->text(), QString("Cannot Open Selected File:\ninvalid file format!"));
      QCOMPARE(seen->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
      QCOMPARE(seen->windowModality(), Qt::ApplicationModal);
      seen->button(QMessageBox::Ok)->click();
    };
    const QString text = "Cannot Open Selected File:\r\ninvalid file format!";
    if (waits) {
      WhenModalShown(check);
      qir::TQtDialogs().ShowMessage(nullptr, kind, text);
    } else {
      qir::TQtDialogs().OpenMessage(nullptr, kind, text);
      check(QApplication::activeModalWidget());
    }
    QVERIFY(checked);
    QTRY_VERIFY(seen.isNull());  // destroyed once answered
  }

  void qtConfirmation_data() {
    QTest::addColumn<int>("press");
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("No") << int(QMessageBox::No) << false;
  }
  void qtConfirmation() {
    QFETCH(int, press);
    QFETCH(bool, yes);
    WhenModalShown([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box);
      QCOMPARE(box->windowTitle(), QString("Confirm"));
      QCOMPARE(box->standardButtons(),
               QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
      box->button(QMessageBox::StandardButton(press))->click();
    });
    QCOMPARE(qir::TQtDialogs().AskYesNo(nullptr, "Do you want to continue?"), yes);
  }

  void scriptedAnswersInOrderThenRefuses() {
    qir::test::ScriptedDialogs script;
    script.answers = {true, false};
    script.files = {QString("/a.qiru"), std::nullopt};
    int whileShown = 0;
    script.whileShown = [&] { ++whileShown; };
    QVERIFY(script.AskYesNo(nullptr, "q1"));
    QVERIFY(!script.AskYesNo(nullptr, "q2"));
    QVERIFY(!script.AskYesNo(nullptr, "q3"));
    QCOMPARE(script.OpenFile(nullptr, {}), std::optional<QString>("/a.qiru"));
    QVERIFY(!script.OpenFile(nullptr, {}).has_value());
    QVERIFY(!script.OpenFile(nullptr, {}).has_value());
    QCOMPARE(whileShown, 6);
    QCOMPARE(script.shown.size(), size_t(6));
    QCOMPARE(script.shown[2].text, QString("q3"));
  }

  // Documents until a file is chosen, then that file's folder, shared by the
  // open and the save dialog; a cancelled dialog changes nothing. Without
  // a Documents folder, the home folder.
  void startFolder_data() {
    QTest::addColumn<bool>("withDocuments");
    QTest::newRow("Documents") << true;
    QTest::newRow("no Documents folder") << false;
  }
  void startFolder() {
    QFETCH(bool, withDocuments);
#ifdef Q_OS_WIN
    if (!withDocuments) QSKIP("Windows: Documents is a known folder of the shell, always there");
#endif
    qir::test::TempHome home(withDocuments);
    const QString first = withDocuments ? home.Documents() : home.Home();
    QVERIFY(!first.isEmpty());
    QVERIFY(first != QDir::toNativeSeparators(QDir::currentPath()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString updates = QDir::toNativeSeparators(dir.filePath("updates"));
    const QString captures = QDir::toNativeSeparators(dir.filePath("captures"));
    qir::test::ScriptedDialogs script;
    script.files = {updates + QDir::separator() + "new.qiru", std::nullopt,
                    captures + QDir::separator() + "line 1.qird"};
    script.OpenFile(nullptr, {});
    script.SaveFile(nullptr, {});  // cancelled
    script.SaveFile(nullptr, {});
    script.OpenFile(nullptr, {});
    QStringList folders;
    for (const auto& s : script.shown)
      folders << (s.kind == ScriptedKind::SaveFile ? s.saveOptions.folder : s.options.folder);
    QCOMPARE(folders, (QStringList{first, updates, updates, captures}));
  }

  void overrideNestsAndRestores() {
    qir::TDialogs* qtDialogs = &qir::Dialogs();
    QVERIFY(dynamic_cast<qir::TQtDialogs*>(qtDialogs));
    qir::test::ScriptedDialogs outer, inner;
    {
      qir::TDialogsOverride a(outer);
      QCOMPARE(&qir::Dialogs(), static_cast<qir::TDialogs*>(&outer));
      {
        qir::TDialogsOverride b(inner);
        QCOMPARE(&qir::Dialogs(), static_cast<qir::TDialogs*>(&inner));
      }
      QCOMPARE(&qir::Dialogs(), static_cast<qir::TDialogs*>(&outer));
    }
    QCOMPARE(&qir::Dialogs(), qtDialogs);
  }

  void hostRoutesThroughDialogs_data() {
    QTest::addColumn<MsgKind>("kind");
    QTest::newRow("error") << MsgKind::Error;
    QTest::newRow("information") << MsgKind::Information;
    QTest::newRow("plain") << MsgKind::Plain;
  }
  void hostRoutesThroughDialogs() {
    QFETCH(MsgKind, kind);
    QWidget main;
    qir::test::ScriptedDialogs script;
    qir::TDialogsOverride use(script);
    script.answers = {true};
    qir::TQtHost host(&main);
    // A version text's bytes read as Windows-1252 on every system: é is
    // 0xE9, € is 0x80; UTF-8's two bytes for é show as two characters.
    host.ShowMessage(kind, "Old Version: \xE9 \x80 \xC3\xA9");
    QVERIFY(host.AskYesNo("Do you want to continue?"));
    QCOMPARE(script.shown.size(), size_t(2));
    QCOMPARE(script.shown[0].kind, qir::test::ScriptedDialogs::Kind::Message);
    QCOMPARE(script.shown[0].messageKind, kind);
    QCOMPARE(script.shown[0].text, QString::fromUtf8("Old Version: \u00E9 \u20AC \u00C3\u00A9"));
    QCOMPARE(script.shown[0].parent, &main);
    QCOMPARE(script.shown[1].kind, qir::test::ScriptedDialogs::Kind::Question);
    QCOMPARE(script.shown[1].parent, &main);
  }

  void hostBusyCursorOnMainWindow() {
    QWidget main;
    QWidget child(&main);
    qir::TQtHost host(&main);
    host.SetBusyCursor(true);
    QCOMPARE(main.cursor().shape(), Qt::WaitCursor);
    QCOMPARE(child.cursor().shape(), Qt::WaitCursor);
    host.SetBusyCursor(false);
    QCOMPARE(main.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(child.cursor().shape(), Qt::ArrowCursor);
  }

  void hostProgressWindow() {
    QWidget main;
    qir::TQtHost host(&main);
    host.ShowProgress(10, 10000);
    QVERIFY(qir::FormProgress());
    QPointer<QWidget> progress = qir::FormProgress();
    QVERIFY(progress->isVisible());
    host.CloseProgress();
    QVERIFY(!qir::FormProgress());
    QVERIFY(progress.isNull());
  }

  void hostProcessMessagesRunsPendingEvents() {
    QWidget main;
    qir::TQtHost host(&main);
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    host.ProcessMessages();
    QVERIFY(ran);
  }
};

QTEST_MAIN(TestDialogs)
#include "DialogsTest.moc"
