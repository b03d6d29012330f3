// The protocol switcher's window in real time: the form as it stands, the
// port list, the search against simulated boxes and silent or flooding
// lines, the protocol query and change, and the errors of the serial
// component.
#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ComPort.h"
#include "QirSettings.h"
#include "Raised.h"
#include "SwitcherDialogs.h"
#include "SwitcherStart.h"
#include "SwitcherTexts.h"
#include "Unit1.h"
#include "qir/test/TempDir.h"
#include "qir/test/TextFit.h"
#include "ui_Unit1.h"

#ifndef _WIN32
#include "BoxModel.h"
#include "PtyBox.h"
#include "SteadyTime.h"
#include "qir/test/BarePty.h"
#endif

using qir::TForm1;
using qir::TSwitcherMsg;

namespace {

struct TShown {
  TSwitcherMsg kind;
  QString text;
};

// Stands in for the user: every box is answered at once and remembered.
class TRecordingDialogs : public qir::TSwitcherDialogs {
 public:
  std::vector<TShown> shown;
  void ShowMessage(QWidget*, TSwitcherMsg kind, const QString& text) override {
    shown.push_back({kind, text});
  }
};

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The text the serial component raises for a write on a closed port.
QString ClosedPortError(const std::string& port) {
  qir::TComPort p;
  p.SetPort(port);
  return qir::test::Raised([&] { p.WriteStr("x"); });
}

}  // namespace

class ProtocolSwitcherTest : public QObject {
  Q_OBJECT

  std::unique_ptr<qir::test::TempPrefix> prefix;
  std::unique_ptr<TRecordingDialogs> dialogs;
  std::unique_ptr<qir::TSwitcherDialogsOverride> override_;
  std::unique_ptr<TForm1> form;

  Ui::TForm1& ui() { return *form->ui; }
  QString Log() { return ui().Memo1->toPlainText(); }
  void SetPortText(const QString& text) { ui().ComboBox1->setEditText(text); }

  // No step of the search, query or change is still waiting to run.
  bool NothingPending() const {
    return !form->Timer1.isActive() && !form->Timer2.isActive() && !form->Timer3.isActive();
  }
  void WriteRegistry(const std::string& body) {
    std::ofstream(prefix->RegPath()) << "Windows Registry Editor Version 5.00\r\n\r\n" << body;
  }
#ifndef _WIN32
  // A box of `protocol` on a pseudo-terminal in the prefix.
  struct TBox {
    std::unique_ptr<qir::sim::BoxModel> model;
    std::unique_ptr<qir::sim::PtyBox> pty;
    qir::sim::BoxStatus Status() const { return model->Status(qir::sim::SteadyNowMs()); }
  };
  TBox Attach(int protocol) {
    qir::sim::BoxConfig c;
    c.port.clear();
    c.protocol = protocol;
    TBox b;
    b.model = std::make_unique<qir::sim::BoxModel>(c);
    b.pty = std::make_unique<qir::sim::PtyBox>(*b.model, prefix->Path().string());
    std::string error;
    if (!b.pty->Start(error)) qFatal("%s", error.c_str());
    return b;
  }
  // A box of `protocol` searched for, past the verdict.
  TBox Searched(int protocol) {
    TBox box = Attach(protocol);
    SetPortText(QString::fromStdString(box.pty->Port()));
    ui().BitBtn1->click();
    // Each caller checks what the search found.
    if (!QTest::qWaitFor([this] { return NothingPending(); }, 4000))
      qWarning("the search did not end");
    return box;
  }
#endif

 private slots:
  void initTestCase() {
    QVERIFY2(qir::test::UseWindowsFaces(), "no Windows faces in QIR_WINDOWS_FACES (fonts-wine)");
  }
  void init() {
    prefix = std::make_unique<qir::test::TempPrefix>();
    dialogs = std::make_unique<TRecordingDialogs>();
    override_ = std::make_unique<qir::TSwitcherDialogsOverride>(*dialogs);
    form = std::make_unique<TForm1>();
  }
  void cleanup() {
    form.reset();
    override_.reset();
    dialogs.reset();
    prefix.reset();
  }

  void formAsItStands() {
    QCOMPARE(form->objectName(), QStringLiteral("Form1"));
    QCOMPARE(form->windowTitle(), U("جستجو و تغییر پروتکل دستگاه Varonel"));
    QCOMPARE(form->size(), QSize(423, 486));
    QCOMPARE(form->font().pixelSize(), 11);
    QCOMPARE(form->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(ui().Memo1->layoutDirection(), Qt::LeftToRight);
    QVERIFY(ui().Memo1->isReadOnly());
    QCOMPARE(ui().Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(ui().ComboBox1->isEditable());
    QVERIFY(ui().ComboBox1->currentText().isEmpty());
    QVERIFY(ui().SpeedButton1->text().isEmpty() && ui().SpeedButton1->icon().isNull());
    QVERIFY(!ui().Image1->pixmap().isNull());
    QVERIFY(ui().Image1->hasScaledContents());
    QCOMPARE(form->RadioGroup1ItemIndex(), -1);
    QCOMPARE(ui().RadioGroup1->title(), U("مشاهده و انتخاب پروتکل"));

    struct Control {
      QWidget* widget;
      const char* text;  // nullptr: no text to compare
      QRect bounds;
    };
    const Control controls[] = {
        {ui().Label1, "نام پرت را انتخاب نماييد ", {279, 11, 119, 13}},
        {ui().ComboBox1, nullptr, {285, 30, 113, 21}},
        {ui().SpeedButton1, nullptr, {256, 29, 23, 22}},
        {ui().BitBtn1, "جستجو  کالر آي دي", {285, 57, 113, 25}},
        {ui().BitBtn3, "نوع پروتکل فعلي", {285, 88, 113, 25}},
        {ui().BitBtn6, "بستن پرت", {285, 117, 113, 25}},
        {ui().Image1, nullptr, {8, 8, 229, 112}},
        {ui().RadioGroup1, nullptr, {8, 160, 390, 68}},
        {ui().Label3,
         "جهت تغيير پروتکل نوع پروتکل را انتخاب نموده و کليد تغيير پروتکل را بفشاريد",
         {40, 234, 358, 13}},
        {ui().BitBtn5, "پاک نمودن", {8, 252, 75, 25}},
        {ui().BitBtn4, "تغيير پروتکل", {285, 252, 113, 25}},
        {ui().Memo1, nullptr, {8, 280, 394, 169}},
        {ui().BitBtn2, "خروج", {285, 455, 113, 25}},
        {ui().RadioGroup1Item0, "1 -نرم افزار هلو ", {}},
        {ui().RadioGroup1Item1, "2 ", {}},
        {ui().RadioGroup1Item2, "3 - مطابق با ALM3 و هلیا", {}},
    };
    for (const Control& c : controls) {
      const QByteArray name = c.widget->objectName().toUtf8();
      if (c.text) {
        auto* label = qobject_cast<QLabel*>(c.widget);
        auto* button = qobject_cast<QAbstractButton*>(c.widget);
        const QString shown = label ? label->text() : button->text();
        QVERIFY2(shown.toUtf8() == QByteArray(c.text), name);
      }
      if (!c.bounds.isNull()) QVERIFY2(c.widget->geometry() == c.bounds, name);
    }
    QCOMPARE(ui().Label4->pos(), QPoint(8, 126));
    QCOMPARE(ui().Label5->pos(), QPoint(8, 145));
    QVERIFY(!ui().Label4->text().isEmpty() && !ui().Label5->text().isEmpty());
    QVERIFY(!form->Timer1.isActive() && !form->Timer2.isActive() && !form->Timer3.isActive());
    QCOMPARE(form->Timer1.interval(), 500);
    QCOMPARE(form->Timer2.interval(), 1000);
    QCOMPARE(form->Timer3.interval(), 1000);
    for (const QTimer* t : {&form->Timer1, &form->Timer2, &form->Timer3})
      QCOMPARE(t->timerType(), Qt::PreciseTimer);
  }

  // Started as the program starts, with its style: every text shows whole.
  void textsShowWhole() {
    qir::InitSwitcher();
    TForm1 started;
    started.show();
    const auto misfits = qir::test::TextMisfits(started);
    QVERIFY2(misfits.empty(), qPrintable(qir::test::Describe(misfits)));
    // Label1 and Label3 stand wider than the form was drawn with (291, 11,
    // 107 x 13 and 58, 234, 340 x 13) because those bounds cut their texts in
    // Tahoma; the README says so among the window's deviations.
    if (!qEnvironmentVariableIsEmpty("QIR_WINDOWS_FACES") ||
        QGuiApplication::platformName() == QLatin1String("windows")) {
      started.ui->Label1->setGeometry(291, 11, 107, 13);
      started.ui->Label3->setGeometry(58, 234, 340, 13);
      QStringList cut;
      for (const auto& m : qir::test::TextMisfits(started)) cut << m.control;
      cut.sort();
      QCOMPARE(cut, QStringList({QStringLiteral("Label1"), QStringLiteral("Label3")}));
    }
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("Aqua Light Slate")));
    qApp->setStyleSheet(QString());
  }

  void aMissingStyleLeavesTheStandardLook() {
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Aqua Light Slate: .+"));
    QVERIFY(!qir::ApplyStyle(QStringLiteral(":/protoswitch/missing.qss")));
    QVERIFY(qApp->styleSheet().isEmpty());
  }

  void portListKeepsTheTypedName() {
#ifdef _WIN32
    QSKIP(
        "Linux only: the port list is set up as $QIR_PREFIX/system.reg, which only the Linux "
        "registry back-end reads");
#endif
    WriteRegistry(
        "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
        "\"\\\\Device\\\\USBSER001\"=\"COM9\"\r\n"
        "\"\\\\Device\\\\Serial0\"=\"COM1\"\r\n"
        "\"\\\\Device\\\\Odd\"=dword:00000003\r\n");
    SetPortText(QStringLiteral("COM42"));
    ui().SpeedButton1->click();
    QStringList items;
    for (int i = 0; i < ui().ComboBox1->count(); ++i) items << ui().ComboBox1->itemText(i);
    QCOMPARE(items, (QStringList{"COM9", "COM1"}));
    QCOMPARE(ui().ComboBox1->currentText(), QStringLiteral("COM42"));
    QCOMPARE(ui().ComboBox1->currentIndex(), -1);
    QVERIFY(dialogs->shown.empty());

    // The next search uses the kept name, which is no port at all.
    ui().BitBtn1->click();
    QCOMPARE(form->ComPort1.Port(), std::string("COM42"));
  }

  void noSerialPortIsSaidOnce_data() {
    QTest::addColumn<QString>("registry");
    QTest::newRow("no file") << QString();
    QTest::newRow("key without values")
        << "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n";
    QTest::newRow("other keys only")
        << "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\VIDEO]\r\n\"x\"=\"y\"\r\n";
  }
  void noSerialPortIsSaidOnce() {
#ifdef _WIN32
    QSKIP(
        "Linux only: the port list is set up as $QIR_PREFIX/system.reg, which only the Linux "
        "registry back-end reads");
#endif
    QFETCH(QString, registry);
    if (!registry.isNull()) WriteRegistry(registry.toStdString());
    SetPortText(QStringLiteral("COM3"));
    form->show();  // the port list is made when the window shows
    QCOMPARE(dialogs->shown.size(), size_t{1});
    QCOMPARE(dialogs->shown[0].kind, TSwitcherMsg::Plain);
    QCOMPARE(dialogs->shown[0].text, U("پرت سریال جهت اتصال یافت نشد"));
    QCOMPARE(ui().ComboBox1->count(), 0);
    QCOMPARE(ui().ComboBox1->currentText(), QStringLiteral("COM3"));
  }

  void badPortNameFailsAtOnce_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("empty") << QString();
    QTest::newRow("not there") << QStringLiteral("COM77");
    QTest::newRow("no port name") << QStringLiteral("printer");
  }
  void badPortNameFailsAtOnce() {
    QFETCH(QString, port);
    SetPortText(port);
    ui().BitBtn1->click();
    QCOMPARE(dialogs->shown.size(), size_t{1});
    QCOMPARE(dialogs->shown[0].text, U("ارتباط با درگاه مورد نظر بر قرار نشد"));
    QVERIFY(NothingPending());
  }

  // Qt's own boxes, as the user gets them: they read right to left like the
  // window, the message as well as the error box.
  void messageBoxesReadRightToLeft_data() {
    QTest::addColumn<bool>("error");
    QTest::newRow("no connection") << false;
    QTest::newRow("component's error") << true;
  }
  void messageBoxesReadRightToLeft() {
    QFETCH(bool, error);
    override_.reset();
    SetPortText(QStringLiteral("COM77"));
    form->SetRadioGroup1ItemIndex(0);
    int seen = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QMessageBox::Icon icon = QMessageBox::Question;
    QTimer user;
    connect(&user, &QTimer::timeout, this, [&] {
      auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!shown) return;
      ++seen;
      direction = shown->layoutDirection();
      icon = shown->icon();
      shown->button(QMessageBox::Ok)->click();
    });
    user.start(10);
    // The search on a port that is not there, the change on a closed port.
    (error ? ui().BitBtn4 : ui().BitBtn1)->click();
    user.stop();
    QCOMPARE(seen, 1);
    QCOMPARE(direction, Qt::RightToLeft);
    QCOMPARE(icon, error ? QMessageBox::Critical : QMessageBox::NoIcon);
  }

  void changeOnAClosedPortShowsTheComponentsErrorOnce() {
    SetPortText(QStringLiteral("COM3"));
    form->SetRadioGroup1ItemIndex(0);
    form->ComPort1.SetPort("COM3");
    ui().BitBtn4->click();
    QCOMPARE(dialogs->shown.size(), size_t{1});
    QCOMPARE(dialogs->shown[0].kind, TSwitcherMsg::Error);
    QCOMPARE(dialogs->shown[0].text, ClosedPortError("COM3"));
    QVERIFY(!form->Timer3.isActive());
  }

#ifndef _WIN32
  // On lines: simulated boxes and bare lines on pseudo-terminals in the
  // prefix, which only Linux has.
  void protocol1BoxIsFoundAt1200() {
    TBox box = Searched(1);
    QVERIFY(form->DeviceFound);
    QVERIFY(dialogs->shown.empty());
    QCOMPARE(Log().count(U(qir::box::kTextIdentified)), 1);
    // Timer1 found the box and sent nothing at 115200.
    QCOMPARE(form->ComPort1.BaudRate(), 1200u);
    QVERIFY(form->ComPort1.Connected());
    QCOMPARE(box.Status().rate, 1200u);
  }

  void fastBoxIsFoundAt115200_data() {
    QTest::addColumn<int>("protocol");
    QTest::newRow("protocol 2") << 2;
    QTest::newRow("protocol 3") << 3;
  }
  void fastBoxIsFoundAt115200() {
    QFETCH(int, protocol);
    TBox box = Searched(protocol);
    QVERIFY(form->DeviceFound);
    QVERIFY(dialogs->shown.empty());
    QCOMPARE(form->ComPort1.BaudRate(), 115200u);
    QCOMPARE(box.Status().rate, 115200u);
    QVERIFY(!form->Timer1.isActive() && !form->Timer2.isActive());
  }

  // A box that answers just inside a time-out, `delayMs` after the program's
  // `nth` "@": the timer waiting for it must not give up early.
  void answerJustInsideTheTimeOutIsFound_data() {
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<uint>("speed");
    QTest::newRow("protocol 1, 485 ms after the first @") << 1 << 485 << 1200u;
    QTest::newRow("protocol 2, 970 ms after the second @") << 2 << 970 << 115200u;
  }
  void answerJustInsideTheTimeOutIsFound() {
    QFETCH(int, nth);
    QFETCH(int, delayMs);
    QFETCH(uint, speed);
    qir::test::BarePty line(prefix->Path().string(), 7);
    SetPortText(QString::fromStdString(line.Port()));
    std::atomic<bool> answered{false};
    std::jthread box([&] {
      if (!line.AwaitReceived(static_cast<size_t>(nth), 3000)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      line.Send(qir::Settings().identMarker + " Version:1\r\n");
      answered = true;
    });
    ui().BitBtn1->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form->Timer1.isActive() && !form->Timer2.isActive(), 3000);
    box.join();
    QVERIFY(answered);
    QVERIFY(form->DeviceFound);
    QVERIFY(dialogs->shown.empty());
    QCOMPARE(line.Received(), std::string(static_cast<size_t>(nth), '@'));
    QCOMPARE(form->ComPort1.BaudRate(), speed);
  }

  void silenceGivesOneMessageAtTheVerdict() {
    qir::test::BarePty line(prefix->Path().string(), 5);
    SetPortText(QString::fromStdString(line.Port()));
    ui().BitBtn1->click();
    QVERIFY(form->Timer1.isActive());
    // Nothing is said while the second speed is still being tried.
    QTRY_VERIFY_WITH_TIMEOUT(form->Timer2.isActive(), 2000);
    QVERIFY(dialogs->shown.empty());
    QTRY_COMPARE_WITH_TIMEOUT(dialogs->shown.size(), size_t{1}, 3000);
    // Nothing is left to run that could say it again.
    QVERIFY(NothingPending());
    QCOMPARE(dialogs->shown.size(), size_t{1});
    QCOMPARE(dialogs->shown[0].kind, TSwitcherMsg::Plain);
    QCOMPARE(dialogs->shown[0].text, U("ارتباط با درگاه مورد نظر بر قرار نشد"));
    QCOMPARE(line.Received(), std::string("@@"));
    // The port stays open at the second speed.
    QVERIFY(form->ComPort1.Connected());
    QCOMPARE(form->ComPort1.BaudRate(), 115200u);
  }

  // The box's answers as the line delivers them: split, joined, broken by
  // blanks and line breaks.
  void answersAcrossBatches() {
    qir::test::BarePty line(prefix->Path().string(), 6);
    SetPortText(QString::fromStdString(line.Port()));
    ui().BitBtn1->click();
    QTRY_VERIFY(line.Received().size() > 0);

    line.Send("Proto");
    QTRY_COMPARE(Log(), QStringLiteral("Proto"));
    QCOMPARE(form->RadioGroup1ItemIndex(), -1);
    line.Send("col: 2\r\n");
    QTRY_COMPARE(form->RadioGroup1ItemIndex(), 1);
    QCOMPARE(Log(), QStringLiteral("Protocol:2\n") + U("پروتکل فعال=2") + "\n");
    QVERIFY(form->ReplyBuffer.empty());

    // Marker and protocol answer in one batch: only the marker counts.
    const std::string marker = qir::Settings().identMarker;
    ui().BitBtn5->click();
    QVERIFY(Log().isEmpty());
    line.Send(marker + " Version:1\r\nProtocol:3\r\n");
    QTRY_VERIFY(form->DeviceFound);
    // The whole batch handled: logged to its end.
    QTRY_COMPARE(Log(), QString::fromStdString(marker + "Version:1Protocol:3\n") +
                            U(qir::box::kTextIdentified) + "\n");
    QCOMPARE(form->RadioGroup1ItemIndex(), 1);
    QCOMPARE(Log().count(U("پروتکل فعال")), 0);

    line.Send("Protocol:3");
    QTRY_COMPARE(form->RadioGroup1ItemIndex(), 2);
    QVERIFY(Log().endsWith(U("پروتکل فعال =3") + "\n"));
    line.Send("Protocol:1 ");
    QTRY_COMPARE(form->RadioGroup1ItemIndex(), 0);
    QVERIFY(Log().endsWith(U("پروتکل فعال=1") + "\n"));
  }

  void queryChangeAndQueryAgain() {
    TBox box = Searched(2);
    QVERIFY(form->DeviceFound);

    ui().BitBtn3->click();
    QTRY_COMPARE(form->RadioGroup1ItemIndex(), 1);
    QVERIFY(Log().endsWith(U("پروتکل فعال=2") + "\n"));

    ui().RadioGroup1Item0->click();
    ui().BitBtn4->click();
    QVERIFY(form->Timer3.isActive());
    QTRY_COMPARE(box.Status().protocol, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!form->Timer3.isActive(), 2000);
    QCOMPARE(form->ComPort1.BaudRate(), 1200u);
    QVERIFY(form->ComPort1.Connected());
    QTRY_COMPARE(box.Status().rate, 1200u);

    form->SetRadioGroup1ItemIndex(2);
    ui().BitBtn3->click();
    QTRY_COMPARE(form->RadioGroup1ItemIndex(), 0);
    QVERIFY(Log().endsWith(U("پروتکل فعال=1") + "\n"));
    QVERIFY(dialogs->shown.empty());

    ui().BitBtn6->click();
    QVERIFY(!form->ComPort1.Connected());
    QVERIFY(Log().endsWith(U("پرت بسته شد") + "\n"));
    QTRY_VERIFY(!box.Status().lineOpen);
    ui().BitBtn5->click();
    QVERIFY(Log().isEmpty());
  }

  void protocolButtonOnAClosedPortDoesNothing() {
    qir::test::BarePty line(prefix->Path().string(), 8);
    form->ReplyBuffer = "Protocol:";
    ui().BitBtn3->click();
    QVERIFY(form->ReplyBuffer.empty());
    QVERIFY(dialogs->shown.empty());
    QVERIFY(!form->ComPort1.Connected());
    QVERIFY(line.Received().empty());
  }

  void changeWithoutAChoiceSendsNothingAndReopensNothing() {
    qir::test::BarePty line(prefix->Path().string(), 8);
    SetPortText(QString::fromStdString(line.Port()));
    ui().BitBtn1->click();
    QTRY_COMPARE_WITH_TIMEOUT(line.Received(), std::string("@@"), 2000);
    ui().BitBtn4->click();
    QVERIFY(form->Timer3.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!form->Timer3.isActive(), 3000);
    QCOMPARE(line.Received(), std::string("@@"));
    QCOMPARE(form->ComPort1.BaudRate(), 115200u);

    // On a closed port as well: nothing to send, and the step opens nothing.
    ui().BitBtn6->click();
    ui().BitBtn4->click();
    QVERIFY(form->Timer3.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(NothingPending(), 3000);
    QVERIFY(!form->ComPort1.Connected());
    QCOMPARE(dialogs->shown.size(), size_t{1});  // the verdict of the search only
  }

  void reopenFollowsTheItemSelectedWhenItRuns() {
    TBox box = Searched(2);
    QVERIFY(form->DeviceFound);
    ui().RadioGroup1Item2->click();
    ui().BitBtn4->click();
    QTRY_COMPARE(box.Status().protocol, 3);
    ui().RadioGroup1Item0->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form->Timer3.isActive(), 2000);
    QCOMPARE(form->ComPort1.BaudRate(), 1200u);
    QTRY_COMPARE(box.Status().rate, 1200u);
  }

  void failedReopenIsReportedOnce() {
    auto line = std::make_unique<qir::test::BarePty>(prefix->Path().string(), 4);
    SetPortText(QString::fromStdString(line->Port()));
    ui().BitBtn1->click();
    QTRY_COMPARE_WITH_TIMEOUT(line->Received(), std::string("@@"), 2000);
    form->SetRadioGroup1ItemIndex(1);
    ui().BitBtn4->click();
    QVERIFY(form->Timer3.isActive());
    line.reset();  // the port goes away before the reopen
    QTRY_VERIFY_WITH_TIMEOUT(NothingPending(), 3000);
    // The search's verdict (nothing answered) and the reopen's error.
    QCOMPARE(dialogs->shown.size(), size_t{2});
    const auto& error =
        dialogs->shown[0].kind == TSwitcherMsg::Error ? dialogs->shown[0] : dialogs->shown[1];
    QCOMPARE(error.kind, TSwitcherMsg::Error);
    qir::TComPort probe;
    probe.SetPort("COM4");
    QCOMPARE(error.text, qir::test::Raised([&] { probe.Open(); }));
    QVERIFY(!form->ComPort1.Connected());
  }

  // A megabyte of kept characters and no answer: the window keeps handling
  // its events while the flood comes in, and keeps every character.
  void floodLeavesTheWindowResponsive() {
    qir::test::BarePty line(prefix->Path().string(), 9);
    form->show();
    SetPortText(QString::fromStdString(line.Port()));
    ui().BitBtn1->click();
    QTRY_VERIFY(line.Received().size() > 0);

    constexpr size_t kFlood = 1 << 20;
    std::atomic<bool> sent{false};
    std::thread box([&] {
      const std::string chunk(16384, 'x');
      for (size_t at = 0; at < kFlood; at += chunk.size()) line.Send(chunk);
      sent = true;
    });
    int ticksWhileFlooding = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
      const size_t held = form->ReplyBuffer.size();
      if (held > 0 && held < kFlood) ++ticksWhileFlooding;
    });
    tick.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(form->ReplyBuffer.size() == kFlood, 60000);
    box.join();
    QVERIFY(ticksWhileFlooding > 0);
    QCOMPARE(static_cast<size_t>(Log().count(QLatin1Char('x'))), kFlood);
    int longest = 0;
    for (const QString& l : Log().split(QLatin1Char('\n')))
      longest = std::max<int>(longest, l.size());
    QCOMPARE(longest, 1024);
    QVERIFY(!form->DeviceFound);
    // The window still finds an answer at the end of it.
    line.Send("Protocol:3");
    QTRY_COMPARE(form->RadioGroup1ItemIndex(), 2);
    QVERIFY(form->ReplyBuffer.empty());
  }
#else
  void searchQueryAndChangeOnLines() {
    QSKIP(
        "Linux only: the boxes and bare lines are pseudo-terminals made in-process (the "
        "search, query, change, time-out, reopen and flood cases); under Wine the packaged "
        "switcher finds and switches boxsim's boxes on COM ports instead");
  }
#endif
};

QTEST_MAIN(ProtocolSwitcherTest)
#include "ProtocolSwitcherTest.moc"
