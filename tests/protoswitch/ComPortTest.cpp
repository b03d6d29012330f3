// The switcher's serial component against pseudo-terminals: open, reopen on
// a new name, rate changes on an open port, errors, and received-data
// events on the thread the component lives on.
#include <QThread>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "BoxModel.h"
#include "ComPort.h"
#include "PtyBox.h"
#include "Raised.h"
#include "SteadyTime.h"
#include "qir/test/BarePty.h"
#include "qir/test/TempDir.h"

using qir::EComPort;
using qir::TComPort;

using qir::test::Raised;

class ComPortTest : public QObject {
  Q_OBJECT

  std::unique_ptr<qir::test::TempPrefix> prefix;

 private slots:
  void init() { prefix = std::make_unique<qir::test::TempPrefix>(); }
  void cleanup() { prefix.reset(); }

  void openCloseAndErrors() {
    TComPort port;
    QCOMPARE(port.Port(), std::string("COM1"));
    QCOMPARE(port.BaudRate(), 9600u);
    QVERIFY(!port.Connected());
    QCOMPARE(Raised([&] { port.WriteStr("@"); }), QStringLiteral("Port COM1 is not open"));
    QCOMPARE(Raised([&] { port.Open(); }), QStringLiteral("Could not open port COM1: not found"));
    port.SetPort("");
    QCOMPARE(Raised([&] { port.Open(); }),
             QStringLiteral("Could not open port (no name): not found"));
    port.Close();  // closed: nothing happens
    QVERIFY(!port.Connected());

    qir::test::BarePty line(prefix->Path().string(), 3);
    port.SetPort("com3");  // any letter case
    port.SetBaudRate(1200);
    port.Open();
    QVERIFY(port.Connected());
    port.Open();  // open: nothing happens
    QVERIFY(port.Connected());
    port.WriteStr("#P?@");
    QTRY_COMPARE(line.Received(), std::string("#P?@"));
    port.Close();
    QVERIFY(!port.Connected());
    QVERIFY(!Raised([&] { port.WriteStr("x"); }).isEmpty());
  }

  void rateAndNameOnAnOpenPort() {
    qir::sim::BoxConfig c;
    c.port.clear();
    qir::sim::BoxModel a(c), b(c);
    qir::sim::PtyBox first(a, prefix->Path().string()), second(b, prefix->Path().string());
    std::string error;
    QVERIFY2(first.Start(error) && second.Start(error), error.c_str());
    auto status = [](qir::sim::BoxModel& m) { return m.Status(qir::sim::SteadyNowMs()); };

    TComPort port;
    port.SetPort(first.Port());
    port.SetBaudRate(1200);
    port.Open();
    QTRY_VERIFY(status(a).lineOpen && status(a).rate == 1200);
    port.SetBaudRate(115200);
    QCOMPARE(port.BaudRate(), 115200u);
    QTRY_COMPARE(status(a).rate, 115200u);
    QVERIFY(port.Connected());

    port.SetPort(first.Port());  // the same name leaves the port alone
    port.SetPort(second.Port());
    QVERIFY(port.Connected());
    QTRY_VERIFY(!status(a).lineOpen);
    QTRY_VERIFY(status(b).lineOpen && status(b).rate == 115200);

    // A new name that cannot be opened leaves the port closed.
    QVERIFY(!Raised([&] { port.SetPort("COM99"); }).isEmpty());
    QVERIFY(!port.Connected());
    QCOMPARE(port.Port(), std::string("COM99"));
    QTRY_VERIFY(!status(b).lineOpen);
    // On a closed port a new name or rate only waits for the next open.
    port.SetPort(first.Port());
    port.SetBaudRate(1200);
    QVERIFY(!port.Connected());
  }

  void receivedDataComesOnTheComponentsThread() {
    qir::test::BarePty line(prefix->Path().string(), 4);
    TComPort port;
    port.SetPort(line.Port());
    port.Open();
    std::vector<int> counts;
    std::string read;
    bool onOwnThread = true;
    port.OnRxChar = [&](int count) {
      onOwnThread = onOwnThread && QThread::currentThread() == port.thread();
      counts.push_back(count);
      read += port.ReadStr(3);  // fewer than are waiting
    };
    line.Send("Protocol:2");
    QTRY_COMPARE(read.size(), size_t{3});
    // An event the handler's short read raised would be posted by now.
    QCoreApplication::processEvents();
    QCOMPARE(counts.size(), size_t{1});
    QCOMPARE(counts[0], 10);
    QVERIFY(onOwnThread);
    // What was left waits for the next read; the next bytes raise an event.
    line.Send("!");
    QTRY_COMPARE(counts.size(), size_t{2});
    QCOMPARE(counts[1], 8);
    QCOMPARE(read, std::string("Protoc"));
    QCOMPARE(port.ReadStr(100), std::string("ol:2!"));
    QCOMPARE(port.ReadStr(100), std::string());

    // Bytes not read when the port closes are gone, and no event reports them.
    line.Send("lost");
    QTRY_COMPARE(counts.size(), size_t{3});  // the handler leaves one of the four
    counts.clear();
    port.OnRxChar = [&](int count) { counts.push_back(count); };
    port.Close();
    // The reader has ended: whatever it would report is posted by now.
    QCoreApplication::processEvents();
    QVERIFY(counts.empty());
  }
};

QTEST_MAIN(ComPortTest)
#include "ComPortTest.moc"
