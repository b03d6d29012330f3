// The main window over real simulated boxes: a serial box on a pseudo-
// terminal and a USB box through our libusbK, found by the real device list.
#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "BoxModel.h"
#include "Dialogs.h"
#include "FirmwareImage.h"
#include "PtyBox.h"
#include "UnitMain.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "UsbBoxThread.h"
#include "libusbK.h"
#include "qir/test/MainWindowState.h"
#include "qir/test/ScriptedDialogs.h"
#include "qir/test/TempDir.h"

using qir::TFormMain;
using qir::test::Lines;
using qir::test::ActionButtons;

namespace {

// A box on the USB path, served until it is detached.
class UsbBox : public qir::sim::UsbBoxThread {
 public:
  UsbBox(const std::string& instance, const std::string& prefix)
      : UsbBoxThread(Config(instance), prefix) {}

 private:
  static qir::sim::BoxConfig Config(const std::string& instance) {
    qir::sim::BoxConfig c;
    c.instanceId = instance;
    return c;
  }
};

}  // namespace

class TestFormDevices : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(qir::LoadLibUsbK()); }
  void cleanupTestCase() { qir::FreeLibUsbK(); }

  void serialAndUsbBoxesComeAndGoAtTheNextTick() {
    const qir::test::TempPrefix prefix;
    const std::string dir = prefix.Path().string();

    TFormMain form;
    form.TimerRefresh->setInterval(20);

    // Attached in the opposite order: the list still puts serial first.
    auto usb = std::make_unique<UsbBox>("QIRUSB01", dir);
    qir::sim::BoxConfig serialConfig;
    serialConfig.instanceId = "5&2A1B3C4D&0&1";
    serialConfig.port = "COM7";
    qir::sim::BoxModel serialModel(serialConfig);
    auto serial = std::make_unique<qir::sim::PtyBox>(serialModel, dir);
    std::string error;
    QVERIFY2(serial->Start(error), error.c_str());

    QTRY_COMPARE_WITH_TIMEOUT(Lines(form.ListBoxDevices),
                              (QStringList{"5&2A1B3C4D&0&1 [COM7]", "QIRUSB01"}), 10000);
    QCOMPARE(ActionButtons(form), (QList<bool>{true, true, true}));

    // The selected USB box stays selected when the serial one goes.
    form.ListBoxDevices->setCurrentRow(1);
    serial->Stop();
    QTRY_COMPARE_WITH_TIMEOUT(Lines(form.ListBoxDevices), QStringList{"QIRUSB01"}, 10000);
    QCOMPARE(form.GetSelectedEntry(), std::string("QIRUSB01"));

    usb->Detach();
    QTRY_COMPARE_WITH_TIMEOUT(form.ListBoxDevices->count(), 0, 10000);
    QCOMPARE(ActionButtons(form), (QList<bool>{false, false, false}));
  }

  // The Update button in real time over the pseudo-terminal: the box gets
  // exactly the file's records and restarts into the new version.
  void updateThroughWindowOverSerialLine() {
    const qir::test::TempPrefix prefix;
    const std::string dir = prefix.Path().string();

    qir::sim::BoxConfig config;
    config.instanceId = "UPD01";
    config.port = "COM4";
    config.dropMs = 300;
    qir::sim::BoxModel box(config);
    qir::sim::PtyBox line(box, dir);
    std::string error;
    QVERIFY2(line.Start(error), error.c_str());

    const QString path = QString::fromStdString(prefix / "new.qiru");
    const std::vector<uint8_t> bytes =
        qir::MakeUpdateFile("QIR-4L 1.21", qir::sim::MakeFirmwareImage("QIR-4L 1.21", 9000), 240);
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    std::vector<std::vector<uint8_t>> records;
    {
      qir::TUFile file;
      QVERIFY(file.LoadFromFile(path.toStdString()));
      QVERIFY(file.RewindRecords());
      uint8_t buffer[256];
      int32_t length = 0;
      uint16_t checksum = 0;
      while (file.ReadRecord(buffer, length, checksum))
        records.emplace_back(buffer, buffer + length);
    }

    qir::test::ScriptedDialogs script;
    qir::TDialogsOverride useScript(script);
    script.files = {path};
    script.answers = {true};
    TFormMain form;
    form.TimerRefresh->setInterval(20);
    QTRY_COMPARE_WITH_TIMEOUT(Lines(form.ListBoxDevices), QStringList{"UPD01 [COM4]"}, 10000);

    QTest::mouseClick(form.ButtonUpdate, Qt::LeftButton);

    QVERIFY(!script.shown.empty());
    QCOMPARE(script.shown.back().messageKind, qir::MsgKind::Information);
    QCOMPARE(script.shown.back().text, QString("Operation was done successfully!"));
    QVERIFY(line.Sync());
    QVERIFY(box.Payloads() == records);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(box.Version()), QString("QIR-4L 1.21"), 10000);
  }
};

QTEST_MAIN(TestFormDevices)
#include "MainWindowBoxesTest.moc"
