// The main window over real simulated boxes: a serial box on a pseudo-
// terminal and a USB box through our libusbK, found by the real device list.
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "BoxModel.h"
#include "PtyBox.h"
#include "UsbBoxServer.h"
#include "gui/UnitMain.h"
#include "libusbK.h"

using qir::TFormMain;

namespace {

QStringList Lines(const QListWidget* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

QList<bool> ActionButtons(const TFormMain& form) {
  return {form.ButtonUpdate->isEnabled(), form.ButtonTerminal->isEnabled(),
          form.ButtonDebug->isEnabled()};
}

// A box on the USB path, served until it is detached.
class UsbBox {
 public:
  UsbBox(const std::string& instance, const std::string& prefix) : box_(Config(instance)) {
    thread_ = std::thread([this, prefix] { qirsim::RunUsbBox(box_, prefix, stop_); });
  }
  ~UsbBox() { Detach(); }
  void Detach() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  static qirsim::BoxConfig Config(const std::string& instance) {
    qirsim::BoxConfig c;
    c.instanceId = instance;
    return c;
  }
  qirsim::BoxModel box_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

class TestFormDevices : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(qir::LoadLibUsbK()); }
  void cleanupTestCase() { qir::FreeLibUsbK(); }

  void serialAndUsbBoxesComeAndGoAtTheNextTick() {
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    qputenv("QIR_PREFIX", prefix.path().toLocal8Bit());
    const std::string dir = prefix.path().toStdString();

    TFormMain form;
    form.TimerRefresh->setInterval(20);

    // Attached in the opposite order: the list still puts serial first.
    auto usb = std::make_unique<UsbBox>("QIRUSB01", dir);
    qirsim::BoxConfig serialConfig;
    serialConfig.instanceId = "5&2A1B3C4D&0&1";
    serialConfig.port = "COM7";
    qirsim::BoxModel serialModel(serialConfig);
    auto serial = std::make_unique<qirsim::PtyBox>(serialModel, dir);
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
    qunsetenv("QIR_PREFIX");
  }
};

QTEST_MAIN(TestFormDevices)
#include "test_gui_devices.moc"
