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
#include "Dialogs.h"
#include "PtyBox.h"
#include "UnitDebug.h"
#include "UsbBoxServer.h"
#include "libusbK.h"
#include "qir/test/DeflatedFile.h"
#include "qir/test/Fixtures.h"
#include "qir/test/ScriptedDialogs.h"
#include "qir/test/TempDir.h"

using namespace qir;

namespace {

// One simulated box in real time, on a pseudo-terminal or behind our
// libusbK, for as long as the object lives.
constexpr char kInstance[] = "QIRDBG01";

class TRealBox {
 public:
  TRealBox(bool usb, qir::sim::BoxConfig config) : box_(Named(config)), entry_(kInstance) {
    if (usb) {
      usbThread_ =
          std::thread([this] { qir::sim::RunUsbBox(box_, prefix_.Path().string(), stop_); });
      ok_ = WaitForUsb();
    } else {
      pty_ = std::make_unique<qir::sim::PtyBox>(box_, prefix_.Path().string());
      ok_ = pty_->Start(error_);
      if (ok_) entry_ = pty_->Entry();
    }
  }
  ~TRealBox() { Stop(); }
  void Stop() {
    stop_ = true;
    if (usbThread_.joinable()) usbThread_.join();
    if (pty_) pty_->Stop();
  }
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  const std::string& Entry() const { return entry_; }
  qir::sim::BoxModel& Box() { return box_; }
  std::string Path(const std::string& name) const { return prefix_ / name; }

 private:
  static qir::sim::BoxConfig Named(qir::sim::BoxConfig config) {
    config.instanceId = kInstance;
    config.port = "COM8";
    return config;
  }
  // The device's descriptor is published last, once it serves.
  bool WaitForUsb() {
    const QString device = QString::fromStdString(prefix_.Path().string() + "/usb/QIRDBG01/device");
    return QTest::qWaitFor([&] { return QFile::exists(device); }, 5000);
  }
  test::TempPrefix prefix_;
  qir::sim::BoxModel box_;
  std::string entry_;
  std::atomic<bool> stop_{false};
  std::thread usbThread_;
  std::unique_ptr<qir::sim::PtyBox> pty_;
  bool ok_ = false;
  std::string error_ = "the USB box did not come up";
};

// A channel whose reads take at most `most` bytes each, as Wine's ReadFile
// on a pseudo-terminal does (one read of what the tty holds, 4095 bytes at
// most) where our POSIX serial layer reads on until the tty is empty.
class TShortReads : public TCDC {
 public:
  TShortReads(std::unique_ptr<TCDC> inner, int32_t most) : inner_(std::move(inner)), most_(most) {}
  bool IsOpen() override { return inner_->IsOpen(); }
  bool Open(const std::string& name, int32_t rate, int32_t timeout) override {
    return inner_->Open(name, rate, timeout);
  }
  void Close() override { inner_->Close(); }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    return inner_->Read(buffer, std::min(count, most_));
  }
  int32_t Write(const uint8_t* buffer, int32_t count) override {
    return inner_->Write(buffer, count);
  }
  bool Purge() override { return inner_->Purge(); }
  bool IsCOMPort() const override { return inner_->IsCOMPort(); }

 private:
  std::unique_ptr<TCDC> inner_;
  const int32_t most_;
};

std::vector<uint8_t> Inflated(const std::string& path) {
  const std::string raw = test::ReadFile(path);
  std::vector<uint8_t> content;
  if (!test::InflateRaw(std::vector<uint8_t>(raw.begin(), raw.end()), content)) content.clear();
  return content;
}

}  // namespace

class DebugWindowRealBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(LoadLibUsbK()); }
  void cleanupTestCase() { FreeLibUsbK(); }
  void init() {
    while (TakeDebugLine()) {
    }
  }

  void captureThroughTheWindow_data() { Channels(); }
  void captureThroughTheWindow() {
    QFETCH(bool, usb);
    qir::sim::BoxConfig config;
    config.debug.keepSent = true;
    TRealBox real(usb, config);
    QVERIFY2(real.Ok(), real.Error().c_str());

    qir::test::ScriptedDialogs script;
    TDialogsOverride useScript(script);
    const QString file = QString::fromStdString(real.Path("real.qird"));
    script.files.push_back(file);
    {
      TFormDebug form;
      form.DeviceEntry = real.Entry();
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
    real.Stop();

    const std::vector<uint8_t> content = Inflated(file.toStdString());
    QVERIFY(!content.empty());
    const std::vector<uint8_t> header =
        DebugFileHeader("QIRDBG01" + std::string(1, '\0'), 0x0001, 4, 0);
    QVERIFY(std::equal(header.begin(), header.end(), content.begin()));
    const std::vector<uint8_t> sent = real.Box().DebugSent();
    const size_t data = content.size() - header.size();
    // Every byte read is the box's, in order; at most its last reply was
    // still on the way when the capture stopped.
    QVERIFY(data > 8000);
    QVERIFY(data <= sent.size() && sent.size() - data <= 4096);
    QVERIFY(std::equal(content.begin() + static_cast<std::ptrdiff_t>(header.size()), content.end(),
                       sent.begin()));
  }

  // While the user chooses a line and names the file the box keeps its
  // text; the first reply of the capture then carries it, in a full reply
  // that a serial read may take in pieces. The list shows the lines the
  // file holds from the first one on.
  void listStartsWhereTheFileDoes_data() {
    QTest::addColumn<bool>("usb");
    QTest::addColumn<int>("readMost");
    QTest::newRow("serial") << false << kCaptureReadSize;
    QTest::newRow("serial, reads as under Wine") << false << 4095;
    QTest::newRow("usb") << true << kCaptureReadSize;
  }
  void listStartsWhereTheFileDoes() {
    QFETCH(bool, usb);
    QFETCH(int, readMost);
    qir::sim::BoxConfig config;
    config.lines = 1;  // every report is line 1's
    TRealBox real(usb, config);
    QVERIFY2(real.Ok(), real.Error().c_str());

    qir::test::ScriptedDialogs script;
    TDialogsOverride useScript(script);
    const std::string file = real.Path("backlog.qird");
    script.files.push_back(QString::fromStdString(file));
    QStringList shown;
    {
      TFormDebug form([readMost](const DeviceEntry& e) -> std::unique_ptr<TCDC> {
        return std::make_unique<TShortReads>(CreateChannel(e), readMost);
      });
      form.DeviceEntry = real.Entry();
      form.show();
      QCOMPARE(form.CaptureState, 1);
      // Two of the box's seconds go by before Start Save.
      QTest::qWait(2500);
      QTest::mouseClick(form.ButtonStartStop, Qt::LeftButton);
      QCOMPARE(form.CaptureState, 2);
      QTRY_VERIFY_WITH_TIMEOUT(form.ListBoxDebug->count() >= 3, 4000);
      QTest::mouseClick(form.ButtonStartStop, Qt::LeftButton);
      for (int i = 0; i < form.ListBoxDebug->count(); ++i)
        shown << form.ListBoxDebug->item(i)->text().section(QStringLiteral("  "), 1);
    }
    real.Stop();

    const std::vector<uint8_t> content = Inflated(file);
    const size_t header = DebugFileHeader("QIRDBG01" + std::string(1, '\0'), 0, 1, 0).size();
    QVERIFY(content.size() > header);
    // The file read whole, by the window's line rule.
    TDebugTextDecoder decoder(0, false);
    QStringList held;
    decoder.Decode(content.data() + header, static_cast<int32_t>(content.size() - header),
                   [&](std::string&& line, int32_t) { held << QString::fromStdString(line); });
    QVERIFY2(held.size() >= 2 && held.mid(0, 2) == (QStringList{"L1N idle", "L1R ring"}),
             qPrintable(held.join(" | ")));
    // The lines queued after the last tick are in the file alone.
    QCOMPARE(shown, held.mid(0, shown.size()));
  }

 private:
  void Channels() {
    QTest::addColumn<bool>("usb");
    QTest::newRow("serial") << false;
    QTest::newRow("usb") << true;
  }
};

QTEST_MAIN(DebugWindowRealBoxTest)
#include "DebugWindowRealBoxTest.moc"
