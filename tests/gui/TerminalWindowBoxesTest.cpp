// The terminal window in real time over simulated boxes that hear the
// computer's sound: a serial box on a pseudo-terminal and a USB box through
// our libusbK, the recordings played by the platform's player from the
// working directory, as a service technician runs the self-test.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "BoxCommands.h"
#include "BoxEars.h"
#include "BoxModel.h"
#include "Dialogs.h"
#include "LogView.h"
#include "PtyBox.h"
#include "TestRecordings.h"
#include "UnitMain.h"
#include "UnitTerminal.h"
#include "UsbBoxServer.h"
#include "libusbK.h"
#include "qir/test/ScriptedDialogs.h"
#include "qir/test/TempDir.h"
#include "qir/test/TerminalWindowState.h"

using qir::TColour;
using qir::TFormTerminal;
using qir::test::ShownColour;

namespace {

// One box attached to a prefix on either path, with its ears open.
class THearingBox {
 public:
  THearingBox(qir::sim::BoxConfig config, bool usb, const std::string& prefix)
      : model_(std::move(config)), usb_(usb), prefix_(prefix) {}
  ~THearingBox() { Detach(); }

  bool Attach(std::string& error) {
    if (usb_) {
      stop_ = false;
      usbThread_ = std::thread([this] { qir::sim::RunUsbBox(model_, prefix_, stop_); });
      entry_ = model_.Config().instanceId;
    } else {
      pty_ = std::make_unique<qir::sim::PtyBox>(model_, prefix_);
      if (!pty_->Start(error)) return false;
      entry_ = pty_->Entry();
    }
    ears_ = std::make_unique<qir::sim::BoxEars>(model_, prefix_, model_.Config().instanceId);
    return ears_->Start(error);
  }
  void Detach() {
    ears_.reset();
    pty_.reset();
    stop_ = true;
    if (usbThread_.joinable()) usbThread_.join();
  }
  const std::string& Entry() const { return entry_; }

 private:
  qir::sim::BoxModel model_;
  bool usb_;
  std::string prefix_;
  std::string entry_;
  std::unique_ptr<qir::sim::PtyBox> pty_;
  std::unique_ptr<qir::sim::BoxEars> ears_;
  std::atomic<bool> stop_{false};
  std::thread usbThread_;
};

// The program's working directory for a test's life.
class TWorkingDir {
 public:
  explicit TWorkingDir(const QString& dir) : previous_(QDir::currentPath()) {
    QDir::setCurrent(dir);
  }
  ~TWorkingDir() { QDir::setCurrent(previous_); }

 private:
  QString previous_;
};

bool Listed(const std::string& entry) {
  qir::TStrings entries;
  qir::TCDC::ListDevices(&entries);
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

QStringList Messages(const qir::test::ScriptedDialogs& script) {
  QStringList all;
  for (const auto& s : script.shown) all << s.text;
  return all;
}

}  // namespace

class TestTerminalBoxes : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    qir::InitApplication();
    QVERIFY(qir::LoadLibUsbK());
  }
  void cleanupTestCase() { qir::FreeLibUsbK(); }
  void cleanup() { qir::AdminMode = false; }

  void selfTest_data() {
    QTest::addColumn<bool>("usb");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("deafFsk");   // line bits
    QTest::addColumn<int>("deafDtmf");  // line bits
    QTest::addColumn<int>("modelLines");
    QTest::addColumn<QString>("recording");  // "" for the real ones
    QTest::addColumn<QString>("fsk");        // "lime", "red" or "grey"
    QTest::addColumn<QString>("dtmf");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("serial, pass") << false << 4 << 0 << 0 << -1 << ""
                                  << "lime"
                                  << "lime" << QStringList();
    QTest::newRow("serial, line 3 deaf to FSK") << false << 4 << 0x04 << 0 << -1 << ""
                                                << "red"
                                                << "lime" << QStringList();
    QTest::newRow("serial, line 2 deaf to DTMF") << false << 4 << 0 << 0x02 << -1 << ""
                                                 << "lime"
                                                 << "red" << QStringList();
    QTest::newRow("usb, eight lines, pass") << true << 8 << 0 << 0 << -1 << ""
                                            << "lime"
                                            << "lime" << QStringList();
    QTest::newRow("usb, line 8 deaf to FSK") << true << 8 << 0x80 << 0 << -1 << ""
                                             << "red"
                                             << "lime" << QStringList();
    QTest::newRow("usb, line 1 deaf to DTMF") << true << 8 << 0 << 0x01 << -1 << ""
                                              << "lime"
                                              << "red" << QStringList();
    QTest::newRow("serial, model answer without a count")
        << false << 4 << 0 << 0 << 0 << ""
        << "grey"
        << "grey" << QStringList{"Cannot determine device model"};
    QTest::newRow("usb, an FSK file that is no WAV") << true << 4 << 0 << 0 << -1 << "not a wave"
                                                     << "red"
                                                     << "lime" << QStringList{"Failed!"};
  }
  void selfTest() {
    QFETCH(bool, usb);
    QFETCH(int, lines);
    QFETCH(int, deafFsk);
    QFETCH(int, deafDtmf);
    QFETCH(int, modelLines);
    QFETCH(QString, recording);
    QFETCH(QString, fsk);
    QFETCH(QString, dtmf);

    const qir::test::TempPrefix prefix;
    const std::string dir = prefix.Path().string();
    std::string error;
    QVERIFY2(qir::sim::WriteTestRecordings(dir, error), error.c_str());
    if (!recording.isEmpty()) std::ofstream(prefix / qir::kFskRecording) << recording.toStdString();
    TWorkingDir work(QString::fromStdString(dir));

    qir::sim::BoxConfig config;
    config.instanceId = usb ? "QIR8L00042" : "5&2A1B3C4D&0&1";
    config.port = "COM7";
    config.lines = lines;
    config.modelLines = modelLines;
    config.deafFsk = static_cast<uint8_t>(deafFsk);
    config.deafDtmf = static_cast<uint8_t>(deafDtmf);
    THearingBox box(config, usb, dir);
    QVERIFY2(box.Attach(error), error.c_str());
    QTRY_VERIFY(Listed(box.Entry()));

    qir::test::ScriptedDialogs script;
    qir::TDialogsOverride useScript(script);
    qir::AdminMode = true;
    TFormTerminal form;
    form.Terminal.DeviceEntry = box.Entry();
    form.show();
    QVERIFY(form.Terminal.Channel->IsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(form.Terminal.TestStep >= 100, 15000);
    auto colour = [](QLabel* label) {
      const qir::TColour c = ShownColour(label);
      if (c == qir::kIndicatorPass) return QString("lime");
      if (c == qir::kIndicatorFail) return QString("red");
      return QString("grey");
    };
    QCOMPARE(colour(form.LabelFSK), fsk);
    QCOMPARE(colour(form.LabelDTMF), dtmf);
    QTEST(Messages(script), "messages");
    QCOMPARE(form.Terminal.LineCount, modelLines >= 0 ? modelLines : lines);
  }

  // The self-test's message boxes are modal, but the terminal reads on and
  // the steps go on behind them, on the real read timer with Qt's own box.
  void messageBoxLeavesTheTerminalRunning_data() {
    QTest::addColumn<int>("modelLines");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("stepsGoOn");
    QTest::newRow("Failed!") << -1 << "Failed!" << true;
    QTest::newRow("Cannot determine device model") << 0 << "Cannot determine device model" << false;
  }
  void messageBoxLeavesTheTerminalRunning() {
    QFETCH(int, modelLines);
    QFETCH(QString, message);
    QFETCH(bool, stepsGoOn);
    const qir::test::TempPrefix prefix;
    const std::string dir = prefix.Path().string();
    std::string error;
    QVERIFY2(qir::sim::WriteTestRecordings(dir, error), error.c_str());
    std::ofstream(prefix / qir::kFskRecording) << "not a wave";
    TWorkingDir work(QString::fromStdString(dir));
    qir::sim::BoxConfig config;
    config.instanceId = "5&2A1B3C4D&0&1";
    config.port = "COM7";
    config.modelLines = modelLines;
    THearingBox box(config, false, dir);
    QVERIFY2(box.Attach(error), error.c_str());
    QTRY_VERIFY(Listed(box.Entry()));

    qir::AdminMode = true;
    TFormTerminal form;
    form.Terminal.DeviceEntry = box.Entry();
    // What the box answers to a query sent once the message box is up.
    const QString answer = QString(qir::box::kProtocolAnswerPrefix);
    QPointer<QMessageBox> shown;
    QString shownText;
    bool answerLogged = false;
    connect(form.Memo1, &qir::TLogView::textChanged, [&] {
      if (shown && form.Memo1->toPlainText().contains(answer)) answerLogged = true;
    });
    // Looks for the box on a timer of its own, which runs inside any modal
    // loop; gives up on the terminal after 10 s and closes the box.
    QElapsedTimer open;
    int stepWhileShown = -1;
    TColour dtmfWhileShown{};
    bool closed = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, [&] {
      if (closed) return;
      if (!shown) {
        shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown) return;
        shownText = shown->text();
        open.start();
        form.Terminal.SendText(qir::box::kProtocolQuery);
        return;
      }
      const bool done = answerLogged && (!stepsGoOn || form.Terminal.TestStep >= 100);
      if (!done && open.elapsed() < 10000) return;
      stepWhileShown = form.Terminal.TestStep;
      dtmfWhileShown = ShownColour(form.LabelDTMF);
      closed = true;
      shown->button(QMessageBox::Ok)->click();
    });
    watch.start();
    form.show();
    QVERIFY(form.Terminal.Channel->IsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(closed, 30000);
    QCOMPARE(shownText, message);
    QVERIFY(answerLogged);
    QCOMPARE(stepWhileShown, 100);
    if (stepsGoOn) QCOMPARE(dtmfWhileShown, qir::kIndicatorPass);
    QTRY_VERIFY(shown.isNull());  // gone once answered
    QVERIFY(form.TimerRead->isActive());
  }

  // Unplugged while the window is open: the window stays usable, and once
  // the box is back Close and Open bring the log to life again.
  void boxUnpluggedAndBack() {
    const qir::test::TempPrefix prefix;
    const std::string dir = prefix.Path().string();
    qir::sim::BoxConfig config;
    config.instanceId = "5&2A1B3C4D&0&1";
    config.port = "COM7";
    auto box = std::make_unique<THearingBox>(config, false, dir);
    std::string error;
    QVERIFY2(box->Attach(error), error.c_str());

    qir::test::ScriptedDialogs script;
    qir::TDialogsOverride useScript(script);
    TFormTerminal form;
    form.Terminal.DeviceEntry = box->Entry();
    form.show();
    QTRY_VERIFY(form.Memo1->toPlainText().contains("Version:"));

    // Reads go on against the unplugged port, before and after a send.
    QSignalSpy ticks(form.TimerRead, &QTimer::timeout);
    box.reset();  // unplugged
    QTRY_VERIFY(ticks.count() >= 2);
    form.ButtonSendModel->click();
    ticks.clear();
    QTRY_VERIFY(ticks.count() >= 2);
    QTest::mouseClick(form.ButtonClose, Qt::LeftButton);
    QVERIFY(!form.TimerRead->isActive());
    QTest::mouseClick(form.ButtonOpen, Qt::LeftButton);
    QVERIFY(!form.Terminal.Channel->IsOpen());

    box = std::make_unique<THearingBox>(config, false, dir);
    QVERIFY2(box->Attach(error), error.c_str());
    QTest::mouseClick(form.ButtonClearLog, Qt::LeftButton);
    QTest::mouseClick(form.ButtonOpen, Qt::LeftButton);
    QVERIFY(form.TimerRead->isActive());
    form.ButtonSendModel->click();
    QTRY_VERIFY(form.Memo1->toPlainText().contains("#L?@ QIR-4LINE"));
    QVERIFY(script.shown.empty());
  }
};

QTEST_MAIN(TestTerminalBoxes)
#include "TerminalWindowBoxesTest.moc"
