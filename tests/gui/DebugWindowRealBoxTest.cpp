// The debug window in real time on real channels: a serial box on a
// pseudo-terminal and a USB box through our libusbK.
#include <QButtonGroup>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

#include "BoxModel.h"
#include "DebugFile.h"
#include "Dialogs.h"
#include "PtyBox.h"
#include "UnitDebug.h"
#include "UsbBoxServer.h"
#include "libusbK.h"
#include "qir/test/Fixtures.h"
#include "qir/test/ScriptedDialogs.h"
#include "qir/test/TempDir.h"

using namespace qir;

class DebugWindowRealBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(LoadLibUsbK()); }
  void cleanupTestCase() { FreeLibUsbK(); }

  void captureThroughTheWindow_data() {
    QTest::addColumn<bool>("usb");
    QTest::newRow("serial") << false;
    QTest::newRow("usb") << true;
  }
  void captureThroughTheWindow() {
    QFETCH(bool, usb);
    test::TempPrefix prefix;
    qir::sim::BoxConfig config;
    config.instanceId = "QIRDBG01";
    config.port = "COM8";
    config.debug.keepSent = true;
    qir::sim::BoxModel box(config);
    std::atomic<bool> stop{false};
    std::thread usbThread;
    std::unique_ptr<qir::sim::PtyBox> pty;
    std::string entry = config.instanceId;
    if (usb) {
      usbThread = std::thread([&] { qir::sim::RunUsbBox(box, prefix.Path().string(), stop); });
      QTRY_VERIFY(QFile::exists(QString::fromStdString(prefix.Path().string() + "/usb/QIRDBG01")));
      QTest::qWait(50);
    } else {
      pty = std::make_unique<qir::sim::PtyBox>(box, prefix.Path().string());
      std::string error;
      QVERIFY2(pty->Start(error), error.c_str());
      entry = pty->Entry();
    }

    qir::test::ScriptedDialogs script;
    TDialogsOverride useScript(script);
    const QString file = QString::fromStdString(prefix / "real.qird");
    script.files.push_back(file);
    {
      TFormDebug form;
      form.DeviceEntry = entry;
      form.show();
      QCOMPARE(form.CaptureState, 1);
      QTRY_VERIFY(form.ButtonStartStop->isEnabled());
      QTest::mouseClick(form.ButtonStartStop, Qt::LeftButton);
      QCOMPARE(form.CaptureState, 2);
      // The box's first report of line 1 comes after a second.
      QTRY_VERIFY_WITH_TIMEOUT(form.ListBoxDebug->count() > 0, 4000);
      QVERIFY(form.ListBoxDebug->item(0)->text().endsWith("  L1N idle"));
      QTest::mouseClick(form.ButtonStartStop, Qt::LeftButton);
      QVERIFY(!form.isVisible());
    }
    QCOMPARE(script.shown.size(), size_t{1});
    stop = true;
    if (usbThread.joinable()) usbThread.join();
    if (pty) pty->Stop();

    const std::string raw = test::ReadFile(file.toStdString());
    std::vector<uint8_t> content;
    QVERIFY(tool::InflateRaw(std::vector<uint8_t>(raw.begin(), raw.end()), content));
    const std::vector<uint8_t> header =
        DebugFileHeader("QIRDBG01" + std::string(1, '\0'), 0x0001, 4, 0);
    QVERIFY(std::equal(header.begin(), header.end(), content.begin()));
    const std::vector<uint8_t> sent = box.DebugSent();
    const size_t data = content.size() - header.size();
    // Every byte read is the box's, in order; at most its last reply was
    // still on the way when the capture stopped.
    QVERIFY(data > 8000);
    QVERIFY(data <= sent.size() && sent.size() - data <= 4096);
    QVERIFY(std::equal(content.begin() + static_cast<std::ptrdiff_t>(header.size()), content.end(),
                       sent.begin()));
  }
};

QTEST_MAIN(DebugWindowRealBoxTest)
#include "DebugWindowRealBoxTest.moc"
