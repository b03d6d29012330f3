// The progress window, and the main window's Update while it runs.
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "BoxModel.h"
#include "Dialogs.h"
#include "FirmwareImage.h"
#include "SimChannel.h"
#include "UnitMain.h"
#include "UnitProgress.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/test/ScriptedDialogs.h"
#include "qir/test/VirtualClock.h"

namespace {

std::vector<std::vector<uint8_t>> RecordsOf(const std::vector<uint8_t>& bytes, int32_t* lastEnd) {
  qir::TUFile f;
  f.LoadFromBytes(bytes);
  f.RewindRecords();
  std::vector<std::vector<uint8_t>> out;
  uint8_t buf[256];
  int32_t l = 0, size = 0;
  uint16_t k = 0;
  while (f.ReadRecord(buf, l, k)) {
    out.emplace_back(buf, buf + l);
    f.GetProgress(size, *lastEnd);
  }
  return out;
}

}  // namespace

class TestGuiUpdate : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { qir::CloseProgress(); }

  void progressWindowAsDesigned() {
    qir::ShowProgress(0, 10);
    qir::TFormProgress* f = qir::FormProgress();
    QVERIFY(f);
    QVERIFY(QTest::qWaitForWindowExposed(f));
    QCOMPARE(f->windowTitle(), QString("Update Progress"));
    QCOMPARE(f->size(), QSize(345, 80));
    QCOMPARE(f->font().family(), QString("MS Sans Serif"));
    QCOMPARE(f->font().pointSize(), 8);
    QVERIFY(f->windowFlags() & Qt::Tool);
    QVERIFY(!f->isModal());
    QVERIFY(!f->parent());
    QCOMPARE(f->ProgressBar1->objectName(), QString("ProgressBar1"));
    QCOMPARE(f->ProgressBar1->geometry(), QRect(16, 16, 313, 49));
    QCOMPARE(f->ProgressBar1->minimum(), 0);
    QCOMPARE(f->ProgressBar1->orientation(), Qt::Horizontal);
    // Anchored on all four sides.
    f->resize(445, 130);
    QApplication::processEvents();
    QCOMPARE(f->ProgressBar1->geometry(), QRect(16, 16, 413, 99));
  }

  void positionThenMaximum_data() {
    QTest::addColumn<QList<int>>("calls");  // position, maximum pairs
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("maximum");
    QTest::newRow("within the first range") << QList<int>{40, 1000} << 40 << 1000;
    // A new bar's maximum is 100: the first position is held there.
    QTest::newRow("first position above 100") << QList<int>{500, 1000} << 100 << 1000;
    QTest::newRow("second call uses the new maximum")
        << QList<int>{500, 1000, 600, 1000} << 600 << 1000;
    QTest::newRow("smaller maximum clamps") << QList<int>{50, 100, 80, 60} << 60 << 60;
  }
  void positionThenMaximum() {
    QFETCH(QList<int>, calls);
    QFETCH(int, value);
    QFETCH(int, maximum);
    for (qsizetype i = 0; i + 1 < calls.size(); i += 2) qir::ShowProgress(calls[i], calls[i + 1]);
    QCOMPARE(qir::FormProgress()->ProgressBar1->value(), value);
    QCOMPARE(qir::FormProgress()->ProgressBar1->maximum(), maximum);
  }

  void closeButtonOnlyHides() {
    qir::ShowProgress(1, 10);
    qir::TFormProgress* f = qir::FormProgress();
    QVERIFY(f->isVisible());
    QVERIFY(f->close());
    QVERIFY(!f->isVisible());
    QCOMPARE(qir::FormProgress(), f);
    qir::ShowProgress(2, 10);
    QCOMPARE(qir::FormProgress(), f);  // one window at a time
    QVERIFY(f->isVisible());
    QPointer<qir::TFormProgress> watch(f);
    qir::CloseProgress();
    QVERIFY(!qir::FormProgress());
    QVERIFY(watch.isNull());
    qir::CloseProgress();  // none: nothing happens
    QVERIFY(!qir::FormProgress());
  }

  // The Update button against the simulated box in virtual time; the user
  // closes the progress window half-way.
  void updateWithProgressClosedHalfWay_data() {
    QTest::addColumn<int>("silentAt");  // -1: no fault
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << -1 << "Operation was done successfully!";
    QTest::newRow("silent box") << 30 << "Error Updating Device!";
  }
  void updateWithProgressClosedHalfWay() {
    QFETCH(int, silentAt);
    QFETCH(QString, message);
    qir::test::VirtualClock clock;
    qir::test::ScopedClock useClock(clock);
    qir::sim::BoxConfig config;
    if (silentAt >= 0) config.fault = {qir::sim::BoxFault::Kind::Silent, silentAt};
    qir::sim::BoxModel box(config);
    auto log = std::make_shared<qir::sim::SimCallLog>();

    QTemporaryDir dir;
    const QString path = dir.filePath("fw.qiru");
    const auto bytes =
        qir::MakeUpdateFile("QIR-4L 2.00", qir::sim::MakeFirmwareImage("QIR-4L 2.00", 12000), 200);
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    int32_t lastEnd = 0;
    const auto records = RecordsOf(bytes, &lastEnd);

    qir::test::ScriptedDialogs script;
    qir::TDialogsOverride useScript(script);
    script.files = {path};
    script.answers = {true};

    qir::TFormMain form(
        [](qir::TStrings* l) {
          if (l) *l = {"A1B2C3 [COM7]"};
        },
        qir::sim::SimChannelFactory(box, log));
    form.show();
    form.RefreshList();

    // Watch the window as the transfer goes on: close it after the 10th
    // record, see it back at the next one.
    bool closed = false, backAgain = false;
    int lastValue = -1, lastMaximum = -1;
    clock.OnAdvance([&](uint64_t) {
      qir::TFormProgress* f = qir::FormProgress();
      if (!f) return;
      lastValue = f->ProgressBar1->value();
      lastMaximum = f->ProgressBar1->maximum();
      const size_t writes = log->Calls(qir::sim::SimCall::Kind::Write).size();
      if (!closed && writes == 11) {
        f->close();
        closed = true;
        QVERIFY(!f->isVisible());
      } else if (closed && writes >= 13 && f->isVisible()) {
        backAgain = true;
      }
    });
    QTest::mouseClick(form.ButtonUpdate, Qt::LeftButton);

    QVERIFY(closed);
    QVERIFY(backAgain);
    QCOMPARE(lastMaximum, static_cast<int>(bytes.size()));
    QVERIFY(!qir::FormProgress());
    QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!form.FBusy);
    QVERIFY(!box.Status(qir::sim::SimNow()).lineOpen);
    QVERIFY(!script.shown.empty());
    QCOMPARE(script.shown.back().text, message);
    QCOMPARE(script.shown.back().messageKind,
             silentAt < 0 ? qir::MsgKind::Information : qir::MsgKind::Error);
    QCOMPARE(script.shown.front().options.filter, QString("QIR Update File|*.qiru|All Files|*.*"));
    QVERIFY(script.shown.front().options.showHidden);
    if (silentAt < 0) {
      QCOMPARE(box.Payloads(), records);
      QCOMPARE(lastValue, static_cast<int>(lastEnd));
    } else {
      QCOMPARE(box.Payloads(),
               std::vector<std::vector<uint8_t>>(records.begin(), records.begin() + silentAt + 1));
    }
  }
};

QTEST_MAIN(TestGuiUpdate)
#include "UpdateWindowTest.moc"
