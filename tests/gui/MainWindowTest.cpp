// lineutil's main window: start-up switch, form layout, the device list's
// refresh and selection, the Update button's dialog, and Reset COMs.
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "BoxModel.h"
#include "Dialogs.h"
#include "FirmwareImage.h"
#include "SimChannel.h"
#include "UnitDebug.h"
#include "UnitMain.h"
#include "UnitProgress.h"
#include "UnitUFileWriter.h"
#include "qir/platform/Registry.h"
#include "qir/test/MainWindowState.h"
#include "qir/test/ScriptedDialogs.h"
#include "qir/test/TempDir.h"
#include "qir/test/TempHome.h"
#include "qir/test/TextFit.h"
#include "qir/test/VirtualClock.h"

using qir::MsgKind;
using qir::TFormMain;
using qir::test::Lines;
using qir::test::SelectedRows;
using qir::test::ActionButtons;
using qir::test::ScriptedDialogs;

namespace {

constexpr char kArbiterKey[] = "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter";

// The boxes a test has attached, listed as the device list would.
struct TFakeBoxes {
  QStringList lines;
  int calls = 0;

  qir::DeviceLister Lister() {
    return [this](qir::TStrings* list) {
      ++calls;
      if (!list) return;
      list->clear();
      for (const QString& line : lines) list->push_back(line.toStdString());
    };
  }
};

void ClickRow(QListWidget* list, int row) {
  const QRect r = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

QString Describe(const ScriptedDialogs::Shown& s) {
  switch (s.kind) {
    case ScriptedDialogs::Kind::OpenFile: return "open:" + s.options.filter;
    case ScriptedDialogs::Kind::SaveFile: return "save:" + s.saveOptions.filter;
    case ScriptedDialogs::Kind::Question: return "question:" + s.text;
    case ScriptedDialogs::Kind::Message: break;
  }
  switch (s.messageKind) {
    case MsgKind::Error: return "error:" + s.text;
    case MsgKind::Information: return "information:" + s.text;
    case MsgKind::Plain: break;
  }
  return "plain:" + s.text;
}

QStringList Describe(const ScriptedDialogs& script) {
  QStringList all;
  for (const auto& s : script.shown) all << Describe(s);
  return all;
}

// Notes whether a progress window was ever shown while it lives.
class TProgressWatch : public QObject {
 public:
  TProgressWatch() { qApp->installEventFilter(this); }
  ~TProgressWatch() override { qApp->removeEventFilter(this); }
  bool shown = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && dynamic_cast<qir::TFormProgress*>(watched)) shown = true;
    return false;
  }
};

QByteArray Bytes(const std::vector<uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

}  // namespace

class TestFormMain : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<qir::test::TempPrefix> prefix_;
  TFakeBoxes boxes_;
  ScriptedDialogs script_;
  std::unique_ptr<qir::TDialogsOverride> useScript_;

  std::unique_ptr<TFormMain> ShownForm() {
    auto form = std::make_unique<TFormMain>(boxes_.Lister());
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
    return form;
  }

  QString PrefixFile(const QString& name) const {
    return QString::fromStdString(*prefix_ / name.toStdString());
  }

 private slots:
  void initTestCase() {
    qir::InitApplication();
    QVERIFY2(qir::test::UseWindowsFaces(), "no Windows faces in QIR_WINDOWS_FACES (fonts-wine)");
  }

  void init() {
    qir::AdminMode = false;
    prefix_ = std::make_unique<qir::test::TempPrefix>();
    boxes_ = {};
    script_ = {};
    useScript_ = std::make_unique<qir::TDialogsOverride>(script_);
  }

  void cleanup() {
    useScript_.reset();
    prefix_.reset();
    qir::AdminMode = false;
  }

  void adminSwitch_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("resetVisible");
    QTest::newRow("/Admin") << QStringList{"lineutil", "/Admin"} << true;
    QTest::newRow("characters before") << QStringList{"lineutil", "x/Admin"} << true;
    QTest::newRow("characters after") << QStringList{"lineutil", "/AdminMode"} << true;
    QTest::newRow("both sides") << QStringList{"lineutil", "--/Admin--"} << true;
    QTest::newRow("after another parameter") << QStringList{"lineutil", "foo", "/Admin"} << true;
    QTest::newRow("lower case") << QStringList{"lineutil", "/admin"} << false;
    QTest::newRow("upper case") << QStringList{"lineutil", "/ADMIN"} << false;
    QTest::newRow("dash") << QStringList{"lineutil", "-Admin"} << false;
    QTest::newRow("/A") << QStringList{"lineutil", "/A"} << false;
    QTest::newRow("cut short") << QStringList{"lineutil", "/Admi"} << false;
    QTest::newRow("no parameter") << QStringList{"lineutil"} << false;
    QTest::newRow("empty parameter") << QStringList{"lineutil", ""} << false;
    QTest::newRow("program path is not a parameter") << QStringList{"/opt/Admin/lineutil"} << false;
  }
  void adminSwitch() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, resetVisible);
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(a.toStdString());
    qir::ReadCommandLine(args);
    QCOMPARE(qir::AdminMode, resetVisible);
    TFormMain form(boxes_.Lister());
    form.show();
    QCOMPARE(form.ButtonResetCOMS->isVisible(), resetVisible);
    QVERIFY(form.ButtonResetCOMS->isEnabled());
  }

  void formAsCreated() {
    TFormMain form(boxes_.Lister());
    QCOMPARE(form.windowTitle(), QString("QIR CallerID/Recorder Utility"));
    QCOMPARE(form.size(), QSize(314, 281));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(form.ListBoxDevices->selectionMode(), QAbstractItemView::SingleSelection);
    // No refresh of its own: empty until the first tick.
    QCOMPARE(boxes_.calls, 0);
    QCOMPARE(form.ListBoxDevices->count(), 0);
    QCOMPARE(ActionButtons(form), (QList<bool>{false, false, false}));
    QVERIFY(!form.FBusy);
    QVERIFY(form.FUpdateFile);
    QVERIFY(form.TimerRefresh->isActive());
    QCOMPARE(form.TimerRefresh->interval(), 1000);
    QCOMPARE(form.TimerRefresh->timerType(), Qt::PreciseTimer);
  }

  void centredOnTheDesktopWhenShown() {
    auto form = ShownForm();
    QVERIFY(form);
    const QPoint offset =
        form->frameGeometry().center() - form->screen()->availableGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 1,
             qPrintable(QString("off by %1, %2").arg(offset.x()).arg(offset.y())));
  }

  void listLinesHaveFormItemHeight() {
    auto form = ShownForm();
    QVERIFY(form);
    boxes_.lines = {"A1B2C3 [COM7]", "D4E5F6"};
    form->RefreshList();
    QCOMPARE(form->ListBoxDevices->visualItemRect(form->ListBoxDevices->item(0)).height(), 16);
    QCOMPARE(form->ListBoxDevices->visualItemRect(form->ListBoxDevices->item(1)).top(),
             form->ListBoxDevices->visualItemRect(form->ListBoxDevices->item(0)).top() + 16);
  }

  // The anchors keep each anchored edge's distance to the form's edge.
  void anchorsOnResize_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("list");
    QTest::addColumn<QRect>("update");
    QTest::addColumn<QRect>("terminal");
    QTest::addColumn<QRect>("debug");
    QTest::addColumn<QRect>("reset");
    QTest::newRow("as designed") << QSize(314, 281) << QRect(16, 16, 285, 107)
                                 << QRect(16, 130, 285, 41) << QRect(16, 178, 285, 41)
                                 << QRect(16, 226, 285, 41) << QRect(216, 176, 83, 89);
    QTest::newRow("widest, taller")
        << QSize(484, 381) << QRect(16, 16, 455, 207) << QRect(16, 230, 455, 41)
        << QRect(16, 278, 455, 41) << QRect(16, 326, 455, 41) << QRect(386, 176, 83, 189);
    QTest::newRow("lowest") << QSize(314, 262) << QRect(16, 16, 285, 88) << QRect(16, 111, 285, 41)
                            << QRect(16, 159, 285, 41) << QRect(16, 207, 285, 41)
                            << QRect(216, 176, 83, 70);
  }
  void anchorsOnResize() {
    QFETCH(QSize, client);
    qir::AdminMode = true;
    auto form = ShownForm();
    QVERIFY(form);
    form->resize(484, 500);  // away and back: the anchors must not drift
    form->resize(client);
    QTRY_COMPARE(form->size(), client);
    QTEST(form->ListBoxDevices->geometry(), "list");
    QTEST(form->ButtonUpdate->geometry(), "update");
    QTEST(form->ButtonTerminal->geometry(), "terminal");
    QTEST(form->ButtonDebug->geometry(), "debug");
    QTEST(form->ButtonResetCOMS->geometry(), "reset");
  }

  // Frame limits 330..500 wide and at least 300 high, less the form's frame.
  void sizeLimits_data() {
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("client");
    QTest::newRow("too small") << QSize(100, 100) << QSize(314, 262);
    QTest::newRow("too wide, very high") << QSize(900, 1500) << QSize(484, 1500);
    QTest::newRow("within") << QSize(400, 300) << QSize(400, 300);
  }
  void sizeLimits() {
    QFETCH(QSize, requested);
    QFETCH(QSize, client);
    auto form = ShownForm();
    QVERIFY(form);
    form->resize(requested);
    QTRY_COMPARE(form->size(), client);
  }

  // Reset COMs lies over the right-hand ends of Terminal and Debug.
  void resetComsOnTopOfButtons_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QString>("below");
    QTest::newRow("over Terminal") << QPoint(280, 200) << "ButtonTerminal";
    QTest::newRow("over Debug") << QPoint(280, 250) << "ButtonDebug";
  }
  void resetComsOnTopOfButtons() {
    QFETCH(QPoint, point);
    QFETCH(QString, below);
    {
      auto form = ShownForm();
      QVERIFY(form);
      QCOMPARE(form->childAt(point)->objectName(), below);
    }
    qir::AdminMode = true;
    auto form = ShownForm();
    QVERIFY(form);
    QCOMPARE(form->childAt(point), form->ButtonResetCOMS);
  }

  // Reset COMs, shown in administrator mode, is checked as well.
  void textsShowWhole() {
    auto form = ShownForm();
    QVERIFY(form);
    const auto misfits = qir::test::TextMisfits(*form);
    QVERIFY2(misfits.empty(), qPrintable(qir::test::Describe(misfits)));
  }

  void firstTickWithNoBoxAttached() {
    // The real device list over an empty prefix, no libusbK loaded.
    TFormMain form;
    QSignalSpy ticks(form.TimerRefresh, &QTimer::timeout);
    form.TimerRefresh->setInterval(10);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 10000);
    QCOMPARE(form.ListBoxDevices->count(), 0);
    QCOMPARE(ActionButtons(form), (QList<bool>{false, false, false}));
  }

  void firstTickListsTheBoxes() {
    boxes_.lines = {"A1B2C3 [COM7]", "D4E5F6"};
    TFormMain form(boxes_.Lister());
    form.TimerRefresh->setInterval(10);
    QTRY_VERIFY_WITH_TIMEOUT(boxes_.calls >= 1, 10000);
    QCOMPARE(Lines(form.ListBoxDevices), boxes_.lines);
    QCOMPARE(SelectedRows(form.ListBoxDevices), QList<int>{0});
    QCOMPARE(form.GetSelectedEntry(), std::string("A1B2C3 [COM7]"));
    QCOMPARE(ActionButtons(form), (QList<bool>{true, true, true}));
  }

  void selectionAcrossRefreshes_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("clicked");  // -1: nothing selected
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("selected");
    const QStringList two{"A1B2C3 [COM7]", "D4E5F6"};
    QTest::newRow("second kept") << two << 1 << two << 1;
    QTest::newRow("second kept when it moves")
        << two << 1 << QStringList{"G7H8 [COM9]", "A1B2C3 [COM7]", "D4E5F6"} << 2;
    QTest::newRow("second gone: first taken")
        << two << 1 << QStringList{"A1B2C3 [COM7]", "X9"} << 0;
    QTest::newRow("other letter case found")
        << two << 1 << QStringList{"A1B2C3 [COM7]", "d4e5f6"} << 1;
    QTest::newRow("first equal line of several")
        << two << 1 << QStringList{"A1B2C3 [COM7]", "D4E5F6", "d4e5f6"} << 1;
    QTest::newRow("whole text must match")
        << two << 1 << QStringList{"A1B2C3 [COM7]", "D4E5F6 "} << 0;
    QTest::newRow("nothing selected: first taken") << two << -1 << two << 0;
    QTest::newRow("list emptied") << two << 1 << QStringList{} << -1;
  }
  void selectionAcrossRefreshes() {
    QFETCH(QStringList, before);
    QFETCH(int, clicked);
    QFETCH(QStringList, after);
    QFETCH(int, selected);
    auto form = ShownForm();
    QVERIFY(form);
    boxes_.lines = before;
    form->RefreshList();
    if (clicked >= 0) {
      ClickRow(form->ListBoxDevices, clicked);
      QCOMPARE(form->GetSelectedEntry(), before[clicked].toStdString());
    } else {
      form->ListBoxDevices->clearSelection();
      QCOMPARE(form->GetSelectedEntry(), std::string());
    }
    boxes_.lines = after;
    form->RefreshList();
    QCOMPARE(Lines(form->ListBoxDevices), after);
    QCOMPARE(SelectedRows(form->ListBoxDevices),
             selected >= 0 ? QList<int>{selected} : QList<int>{});
    QCOMPARE(form->GetSelectedEntry(),
             selected >= 0 ? after[selected].toStdString() : std::string());
    const bool enabled = !after.isEmpty();
    QCOMPARE(ActionButtons(*form), (QList<bool>{enabled, enabled, enabled}));
    QVERIFY(form->ButtonResetCOMS->isEnabled());
  }

  // A Windows list box keeps its one line once chosen: no gesture of the
  // user's empties it, neither on the main window's list nor on the debug
  // window's, which follows the same rule.
  void selectedLineStaysSelected_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("selected");
    const struct {
      int clicked;
      const char* gesture;
      int selected;
    } gestures[] = {
        {1, "ctrl+click", 1},
        {1, "click", 1},
        {1, "ctrl+space", 1},
        {0, "ctrl+click", 0},
        {-1, "click", 1},
        {-1, "shift+click", 1},
        {-1, "ctrl+click", 1},
        {-1, "right click", 1},
        {-1, "double click", 1},
        {-1, "drag", 1},
        {-1, "click, then ctrl+space", 1},
        {1, "escape", 1},
        {1, "ctrl+a", 1},
    };
    for (const char* window : {"main", "debug"})
      for (const auto& g : gestures)
        QTest::addRow("%s: %s %s", window, g.gesture,
                      g.clicked < 0    ? "below the last line"
                      : g.clicked == 1 ? "on the selected line"
                                       : "on another line")
            << QString(window) << g.clicked << QString(g.gesture) << g.selected;
  }
  void selectedLineStaysSelected() {
    QFETCH(QString, window);
    QFETCH(int, clicked);
    QFETCH(QString, gesture);
    QFETCH(int, selected);
    boxes_.lines = {"A1B2C3 [COM7]", "D4E5F6"};
    std::vector<std::string> channelsMade;
    TFormMain main(boxes_.Lister(), [&](const qir::DeviceEntry& e) {
      channelsMade.push_back(e.name);
      return std::unique_ptr<qir::TCDC>();
    });
    qir::TFormDebug debug([](const qir::DeviceEntry&) { return std::unique_ptr<qir::TCDC>(); });
    QWidget* form = &main;
    QListWidget* list = main.ListBoxDevices;
    if (window == "main") {
      main.RefreshList();
    } else {
      form = &debug;
      list = debug.ListBoxDebug;
      list->addItems(boxes_.lines);
    }
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    if (window == "debug") debug.TimerAnimation->stop();  // no box: it would close
    ClickRow(list, 1);
    QCOMPARE(SelectedRows(list), QList<int>{1});

    QWidget* view = list->viewport();
    const QRect last = list->visualItemRect(list->item(list->count() - 1));
    const QPoint below(last.center().x(), last.bottom() + 20);
    QVERIFY(view->rect().contains(below));
    const QPoint at = clicked < 0 ? below : list->visualItemRect(list->item(clicked)).center();
    list->setFocus();
    if (gesture == "click") {
      QTest::mouseClick(view, Qt::LeftButton, {}, at);
    } else if (gesture == "shift+click") {
      QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, at);
    } else if (gesture == "ctrl+click") {
      QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, at);
    } else if (gesture == "right click") {
      QTest::mouseClick(view, Qt::RightButton, {}, at);
    } else if (gesture == "double click") {
      QTest::mouseDClick(view, Qt::LeftButton, {}, at);
    } else if (gesture == "drag") {
      // Pressed on the selected line, let go below the last one.
      const QPoint from = list->visualItemRect(list->item(1)).center();
      QTest::mousePress(view, Qt::LeftButton, {}, from);
      for (int y = from.y(); y <= at.y(); y += 4) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at.x(), y),
                         view->mapToGlobal(QPointF(at.x(), y)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
      }
      QTest::mouseRelease(view, Qt::LeftButton, {}, at);
    } else if (gesture == "click, then ctrl+space") {
      QTest::mouseClick(view, Qt::LeftButton, {}, at);
      QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    } else if (gesture == "ctrl+space") {
      QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    } else if (gesture == "escape") {
      QTest::keyClick(list, Qt::Key_Escape);
    } else if (gesture == "ctrl+a") {
      QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    } else {
      QFAIL("unknown gesture");
    }
    QCOMPARE(SelectedRows(list), QList<int>{selected});
    if (window == "debug") return;

    QCOMPARE(ActionButtons(main), (QList<bool>{true, true, true}));
    main.RefreshList();
    QCOMPARE(SelectedRows(list), QList<int>{selected});
    QCOMPARE(main.GetSelectedEntry(), boxes_.lines[selected].toStdString());
    // Update goes to the line the user chose.
    const QString path = PrefixFile("firmware.qiru");
    {
      const std::vector<uint8_t> bytes =
          qir::MakeUpdateFile("QIR-4L 2.00", std::vector<uint8_t>(256, 0x5a), 64);
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(Bytes(bytes));
    }
    script_.files = {path};
    QTest::mouseClick(main.ButtonUpdate, Qt::LeftButton);
    const std::string name = selected == 0 ? "COM7" : "D4E5F6";
    QCOMPARE(channelsMade, std::vector<std::string>{name});
    QCOMPARE(Describe(script_).value(1), QString("error:Cannot Enter Update Mode!"));
  }

  void busyFreezesListSelectionAndButtons() {
    auto form = ShownForm();
    QVERIFY(form);
    boxes_.lines = {"A1B2C3 [COM7]", "D4E5F6"};
    form->RefreshList();
    ClickRow(form->ListBoxDevices, 1);
    form->FBusy = true;
    form->ButtonTerminal->setEnabled(false);
    boxes_.lines = {"G7H8 [COM9]"};
    const int calls = boxes_.calls;
    form->RefreshList();
    QCOMPARE(boxes_.calls, calls);
    QCOMPARE(Lines(form->ListBoxDevices), (QStringList{"A1B2C3 [COM7]", "D4E5F6"}));
    QCOMPARE(SelectedRows(form->ListBoxDevices), QList<int>{1});
    QCOMPARE(ActionButtons(*form), (QList<bool>{true, false, true}));

    form->FBusy = false;
    form->RefreshList();
    QCOMPARE(Lines(form->ListBoxDevices), QStringList{"G7H8 [COM9]"});
    QCOMPARE(SelectedRows(form->ListBoxDevices), QList<int>{0});
    QCOMPARE(ActionButtons(*form), (QList<bool>{true, true, true}));
  }

  void actionsWithNothingSelectedDoNothing() {
    TFormMain form(boxes_.Lister());
    form.ButtonUpdateClick();
    form.ButtonTerminalClick();
    form.ButtonDebugClick();
    QVERIFY(script_.shown.empty());
    QVERIFY(!form.FBusy);
  }

  void updateDialogCancelled() {
    auto form = ShownForm();
    QVERIFY(form);
    boxes_.lines = {"A1B2C3 [COM7]"};
    form->RefreshList();
    QCOMPARE(ActionButtons(*form), (QList<bool>{true, true, true}));

    bool busyWhileShown = false;
    QList<bool> buttonsWhileShown;
    int callsWhileShown = -1;
    script_.whileShown = [&] {
      busyWhileShown = form->FBusy;
      buttonsWhileShown = ActionButtons(*form);
      // The dialog's modal loop lets the refresh timer tick; a box attached
      // meanwhile must not show yet.
      boxes_.lines = {"A1B2C3 [COM7]", "D4E5F6"};
      const int calls = boxes_.calls;
      QSignalSpy ticks(form->TimerRefresh, &QTimer::timeout);
      form->TimerRefresh->setInterval(5);
      QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 10000);
      form->TimerRefresh->setInterval(100000);
      callsWhileShown = boxes_.calls - calls;
    };
    QTest::mouseClick(form->ButtonUpdate, Qt::LeftButton);

    QVERIFY(busyWhileShown);
    QCOMPARE(buttonsWhileShown, (QList<bool>{false, false, false}));
    QCOMPARE(callsWhileShown, 0);
    QCOMPARE(script_.shown.size(), size_t(1));
    const auto& dialog = script_.shown[0];
    QCOMPARE(dialog.kind, ScriptedDialogs::Kind::OpenFile);
    QCOMPARE(dialog.options.filter, QString("QIR Update File|*.qiru|All Files|*.*"));
    QCOMPARE(dialog.options.filterIndex, 1);
    QVERIFY(dialog.options.showHidden);
    QCOMPARE(dialog.parent, form.get());

    QVERIFY(!form->FBusy);
    QCOMPARE(ActionButtons(*form), (QList<bool>{false, false, false}));
    QCOMPARE(Lines(form->ListBoxDevices), QStringList{"A1B2C3 [COM7]"});
    form->RefreshList();
    QCOMPARE(Lines(form->ListBoxDevices), (QStringList{"A1B2C3 [COM7]", "D4E5F6"}));
    QCOMPARE(ActionButtons(*form), (QList<bool>{true, true, true}));
  }

  // Documents at first, not the working folder (the install folder); then
  // the folder of the file chosen last, also when it was refused.
  void updateDialogStartFolder() {
    qir::test::TempHome home;
    auto form = ShownForm();
    QVERIFY(form);
    boxes_.lines = {"A1B2C3 [COM7]"};
    const QString chosen = QDir::toNativeSeparators(PrefixFile("missing.qiru"));
    script_.files = {chosen};
    for (int i = 0; i < 2; ++i) {
      form->RefreshList();
      QTest::mouseClick(form->ButtonUpdate, Qt::LeftButton);
    }
    QCOMPARE(Describe(script_),
             (QStringList{"open:QIR Update File|*.qiru|All Files|*.*", "error:File not found!",
                          "open:QIR Update File|*.qiru|All Files|*.*"}));
    QCOMPARE(script_.shown[0].options.folder, home.Documents());
    QCOMPARE(script_.shown[2].options.folder,
             QDir::toNativeSeparators(QFileInfo(chosen).absolutePath()));
  }

  void updateFileRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // null: no file
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing.qiru" << QByteArray() << "error:File not found!";
    QTest::newRow("a folder") << "." << QByteArray() << "error:File not found!";
    QTest::newRow("too short") << "short.qiru" << QByteArray("QIR\0abc", 7)
                               << "error:Cannot Open Selected File:\r\ninvalid file format!";
    // Found by its Persian name, so the file is read and judged.
    QTest::newRow("Persian name") << QString::fromUtf8("کوتاه.qiru") << QByteArray("QIR\0abc", 7)
                                  << "error:Cannot Open Selected File:\r\ninvalid file format!";
  }
  void updateFileRefused() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString path = PrefixFile(name);
    if (!content.isNull()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    auto form = ShownForm();
    QVERIFY(form);
    boxes_.lines = {"A1B2C3 [COM7]"};
    form->RefreshList();
    script_.files = {path};
    QTest::mouseClick(form->ButtonUpdate, Qt::LeftButton);
    QCOMPARE(Describe(script_),
             (QStringList{"open:QIR Update File|*.qiru|All Files|*.*", message}));
    QVERIFY(!form->FBusy);
    QCOMPARE(ActionButtons(*form), (QList<bool>{false, false, false}));
  }

  // The whole Update action from the window, against the simulated box in
  // virtual time.
  void updateThroughWindow_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("versionAfter");
    QTest::newRow("confirmed") << true << "information:Operation was done successfully!"
                               << "QIR-4L 2.00";
    QTest::newRow("declined") << false << "error:Abort by user!"
                              << "QIR-4L 1.20";
  }
  void updateThroughWindow() {
    QFETCH(bool, yes);
    QFETCH(QString, outcome);
    QFETCH(QString, versionAfter);
    qir::test::VirtualClock clock;
    qir::test::ScopedClock useClock(clock);
    qir::sim::BoxModel box(qir::sim::BoxConfig{});
    const QString entry = "A1B2C3 [COM7]";
    const QString path = PrefixFile("firmware.qiru");
    {
      const std::vector<uint8_t> image = qir::sim::MakeFirmwareImage("QIR-4L 2.00", 3000);
      const std::vector<uint8_t> bytes = qir::MakeUpdateFile("QIR-4L 2.00", image, 64);
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(Bytes(bytes));
    }
    boxes_.lines = {entry};
    TFormMain form(boxes_.Lister(), qir::sim::SimChannelFactory(box));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.RefreshList();

    script_.files = {path};
    script_.answers = {yes};
    bool checkedDuringQuestion = false;
    TProgressWatch progress;
    script_.whileShown = [&] {
      if (script_.shown.back().kind != ScriptedDialogs::Kind::Question) return;
      checkedDuringQuestion = true;
      QVERIFY(form.FBusy);
      QCOMPARE(ActionButtons(form), (QList<bool>{false, false, false}));
      QCOMPARE(form.cursor().shape(), Qt::WaitCursor);
      boxes_.lines = {entry, "D4E5F6"};
      form.RefreshList();
      QCOMPARE(Lines(form.ListBoxDevices), QStringList{entry});
    };
    QTest::mouseClick(form.ButtonUpdate, Qt::LeftButton);

    QVERIFY(checkedDuringQuestion);
    QCOMPARE(Describe(script_),
             (QStringList{"open:QIR Update File|*.qiru|All Files|*.*",
                          "question:Old Version: QIR-4L 1.20\r\nNew Version: QIR-4L 2.00\r\n\r\n"
                          "Do you want to continue?",
                          outcome}));
    QCOMPARE(QString::fromStdString(box.Version()), versionAfter);
    QCOMPARE(progress.shown, yes);
    QVERIFY(!qir::FormProgress());
    QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!form.FBusy);
    QCOMPARE(ActionButtons(form), (QList<bool>{false, false, false}));
    form.RefreshList();
    QCOMPARE(Lines(form.ListBoxDevices), (QStringList{entry, "D4E5F6"}));
    QCOMPARE(ActionButtons(form), (QList<bool>{true, true, true}));
  }

  void resetComs_data() {
    QTest::addColumn<QString>("registry");  // the arbiter key's section body; null: no key
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<uint>("typeAfter");
    QTest::addColumn<QByteArray>("bytesAfter");  // null: no value afterwards
    QTest::addColumn<QStringList>("messages");
    const QStringList ok{"plain:OK!"};
    const QStringList refused{"error:Invalid data type for 'ComDB'"};
    const QString ff32 = QString("ff,").repeated(31) + "ff";
    const QString ff64 = QString("ff,").repeated(63) + "ff";
    const QString ff65 = QString("ff,").repeated(64) + "ff";
    QTest::newRow("1 byte") << "\"ComDB\"=hex:ab" << false << 3u << QByteArray("\xab") << ok;
    QTest::newRow("2 bytes") << "\"ComDB\"=hex:ff,7f" << false << 3u << QByteArray("\xff\x7f")
                             << ok;
    QTest::newRow("32 bytes") << "\"ComDB\"=hex:" + ff32 << false << 3u
                              << QByteArray("\xff\xff") + QByteArray(30, '\0') << ok;
    QTest::newRow("64 bytes") << "\"ComDB\"=hex:" + ff64 << false << 3u
                              << QByteArray("\xff\xff") + QByteArray(62, '\0') << ok;
    QTest::newRow("65 bytes") << "\"ComDB\"=hex:" + ff65 << false << 3u << QByteArray(65, '\xff')
                              << refused;
    QTest::newRow("text") << "\"ComDB\"=\"abc\"" << false << 1u << QByteArray("abc", 4) << refused;
    QTest::newRow("expandable text")
        << "\"ComDB\"=hex(2):61,00,00,00" << false << 2u << QByteArray("a", 2) << refused;
    QTest::newRow("32-bit number")
        << "\"ComDB\"=dword:000000ff" << false << 4u << QByteArray("\xff\0\0\0", 4) << refused;
    QTest::newRow("other type is written back as binary")
        << "\"ComDB\"=hex(0):ff,ff,ff" << false << 3u << QByteArray("\xff\xff\0", 3) << ok;
    QTest::newRow("empty value") << "\"ComDB\"=hex:" << false << 3u << QByteArray("")
                                 << QStringList{};
    QTest::newRow("value missing")
        << "\"Other\"=hex:ff" << false << 0u << QByteArray() << QStringList{};
    QTest::newRow("key missing") << QString() << false << 0u << QByteArray() << QStringList{};
    QTest::newRow("no write access")
        << "\"ComDB\"=hex:" + ff32 << true << 3u << QByteArray(32, '\xff') << QStringList{};
  }
  void resetComs() {
    QFETCH(QString, registry);
    QFETCH(bool, readOnly);
    QFETCH(uint, typeAfter);
    QFETCH(QByteArray, bytesAfter);
    QFETCH(QStringList, messages);
#ifdef Q_OS_WIN
    // The rows are set up as the prefix's system.reg, which only the Linux
    // registry back-end reads; on Windows the same rows run against the
    // system registry in tests/wine/ResetComsTest.cpp.
    QSKIP("Linux only: the registry is set up as $QIR_PREFIX/system.reg");
#endif
    const QString regPath = PrefixFile("system.reg");
    {
      QFile file(regPath);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
      QByteArray text =
          "Windows Registry Editor Version 5.00\n\n"
          "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\n";
      if (!registry.isNull())
        text +=
            "[HKEY_LOCAL_MACHINE\\" + QByteArray(kArbiterKey) + "]\n" + registry.toUtf8() + "\n\n";
      file.write(text);
    }
    if (readOnly) QVERIFY(QFile::setPermissions(regPath, QFile::ReadOwner | QFile::ReadGroup));

    qir::AdminMode = true;
    auto form = ShownForm();
    QVERIFY(form);
    QTest::mouseClick(form->ButtonResetCOMS, Qt::LeftButton);
    QCOMPARE(Describe(script_), messages);

    auto key =
        qir::platform::OpenLocalMachine()->OpenKey(kArbiterKey, qir::platform::RegAccess::Read);
    QCOMPARE(bool(key), !registry.isNull());
    if (!key) return;
    qir::platform::RegData data;
    const auto read = key->ReadValue("ComDB", data);
    if (bytesAfter.isNull()) {
      QCOMPARE(read, qir::platform::RegRead::Missing);
      return;
    }
    QCOMPARE(read, qir::platform::RegRead::Ok);
    QCOMPARE(data.type, typeAfter);
    QCOMPARE(Bytes(data.bytes), bytesAfter);
  }
};

QTEST_MAIN(TestFormMain)
#include "MainWindowTest.moc"
