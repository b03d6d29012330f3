// The service bench's window over real simulated boxes, serial ones on
// pseudo-terminals and USB ones through our libusbK, in real time, driven
// with the mouse: the list, the model, Start on the checked boxes, a box
// that fails while the others finish, and the report.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <memory>

#include "BoxModel.h"
#include "Dialogs.h"
#include "FirmwareImage.h"
#include "PtyBox.h"
#include "UnitBench.h"
#include "UnitUFileWriter.h"
#include "UsbBoxThread.h"
#include "libusbK.h"
#include "qir/test/ScriptedDialogs.h"
#include "qir/test/TempDir.h"
#include "qir/test/TextFit.h"
#include "ui_UnitBench.h"

using qir::bench::TFormBench;

namespace {

// The version of the update file, and so the one a box must report after its update. Boxes made by
// Config keep the model's default version, which the tests expect to be 1.20.
const char kNewVersion[] = "QIR-4L 1.21";
// An upper limit for waits on a run in real time; the QTRY macros return as soon as their
// condition holds.
constexpr int kRunMs = 60000;

// A USB box is made by leaving the port empty.
qir::sim::BoxConfig Config(const std::string& id, const std::string& port = {},
                           qir::sim::BoxFault fault = {}) {
  qir::sim::BoxConfig c;
  c.instanceId = id;
  c.port = port;
  c.fault = fault;
  c.dropMs = 300;
  return c;
}

// A serial box on a pseudo-terminal of the prefix.
struct SerialBox {
  // The line works on the model, so `model` must stay declared before `line`: it is then built
  // first and destroyed last.
  SerialBox(const qir::sim::BoxConfig& config, const std::string& prefix)
      : model(config), line(model, prefix) {}
  bool Start() {
    std::string error;
    return line.Start(error);
  }
  qir::sim::BoxModel model;
  qir::sim::PtyBox line;
};

// A cell without an item, or a row of -1 from RowOf, reads as an empty string. A polling check can
// therefore start before the row exists and simply tries again.
QString Cell(const TFormBench& form, int row, int column) {
  const QTableWidgetItem* item = form.Form()->TableBoxes->item(row, column);
  return item ? item->text() : QString();
}

// The table's row of an entry, -1 when none.
int RowOf(const TFormBench& form, const QString& entry) {
  for (int r = 0; r < form.Form()->TableBoxes->rowCount(); ++r)
    if (Cell(form, r, TFormBench::ColEntry) == entry) return r;
  return -1;
}

// Progress is shown by a widget set into the cell, not by the item's text. A missing bar gives -1,
// so it cannot pass for a bar at 0.
int Bar(const TFormBench& form, int row) {
  auto* bar = qobject_cast<QProgressBar*>(
      form.Form()->TableBoxes->cellWidget(row, TFormBench::ColProgress));
  return bar ? bar->value() : -1;
}

QString WriteUpdateFile(const qir::test::TempDir& dir) {
  const std::vector<uint8_t> bytes =
      qir::MakeUpdateFile(kNewVersion, qir::sim::MakeFirmwareImage(kNewVersion, 4800), 240);
  return QString::fromStdString(dir.Write("new.qiru", bytes));
}

// A report that cannot be opened reads as empty, so the checks on its content fail.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Saves the window as a user sees it when QIR_BENCH_SHOTS names a folder.
void Shot(QWidget& window, const char* name) {
  // Without the variable it returns before events are processed, so a normal run is not influenced
  // by the calls to it.
  const QString dir = qEnvironmentVariable("QIR_BENCH_SHOTS");
  if (dir.isEmpty()) return;
  QApplication::processEvents();
  window.grab().save(dir + "/" + name + ".png");
}

}  // namespace

// Qt Test runs the private slots in turn, with initTestCase first. Each box test makes its own
// folder, boxes, scripted dialogs and window, then clicks and waits with the QTRY macros, which
// keep the event loop going so that the window's timer and the bench's updates get their turn.
class TestBenchBoxes : public QObject {
  Q_OBJECT

 private slots:
  // Loaded once for all tests; if this fails, Qt Test runs none of them.
  void initTestCase() { QVERIFY(qir::LoadLibUsbK()); }
  void cleanupTestCase() { qir::FreeLibUsbK(); }

  void textsShowWhole() {
    // Given an empty system, so no box is needed: only the window's own texts are measured.
    TFormBench form(qir::bench::TBenchSystem{});
    form.show();
    // The sizes are settled only once the window is on screen, so measuring waits for that.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const auto misfits = qir::test::TextMisfits(form);
    QVERIFY2(misfits.empty(), qPrintable(qir::test::Describe(misfits)));
  }

  // Three boxes, one unchecked: Start updates the two others after one
  // question, and the report has a row for each of them.
  void startUpdatesTheCheckedBoxes() {
    // Declared before the boxes and the window, so the folder they use is removed after they are
    // gone.
    const qir::test::TempPrefix prefix;
    const std::string dir = prefix.Path().string();
    SerialBox a(Config("BENCHA", "COM5"), dir), b(Config("BENCHB", "COM6"), dir);
    QVERIFY(a.Start());
    QVERIFY(b.Start());
    qir::sim::UsbBoxThread usb(Config("BENCHU1"), dir);
    const QString file = WriteUpdateFile(prefix);
    const QString report = QString::fromStdString(prefix / "bench.json");

    qir::test::ScriptedDialogs script;
    // Stands for the real dialogs while it lives. It refers to the script, so it must be declared
    // after it.
    qir::TDialogsOverride useScript(script);
    // Handed out in this order, so the update file has to be chosen before the report, as the
    // clicks below do.
    script.files = {file, report};
    script.answers = {true};
    TFormBench form;
    // Shortened before the window shows, so boxes turn up in the table quickly.
    form.TimerRefresh->setInterval(50);
    form.show();
    QTRY_COMPARE_WITH_TIMEOUT(form.Form()->TableBoxes->rowCount(), 3, 10000);
    // Rows are looked up by entry because the boxes may be found in any order. The indexes are
    // used to the end of the test, which works because no row is added or removed after this.
    const int ra = RowOf(form, "BENCHA [COM5]"), rb = RowOf(form, "BENCHB [COM6]"),
              ru = RowOf(form, "BENCHU1");
    QVERIFY(ra >= 0 && rb >= 0 && ru >= 0);
    QCOMPARE(Cell(form, ra, TFormBench::ColKind), QString("serial"));
    QCOMPARE(Cell(form, ru, TFormBench::ColKind), QString("USB"));
    // Each box is asked its model as it appears.
    for (int r : {ra, rb, ru})
      QTRY_VERIFY_WITH_TIMEOUT(Cell(form, r, TFormBench::ColModel).startsWith("QIR-"), 10000);
    // Three boxes are listed, but no file has been chosen yet.
    QVERIFY(!form.Form()->ButtonStart->isEnabled());

    QTest::mouseClick(form.Form()->ButtonFile, Qt::LeftButton);
    QCOMPARE(form.Form()->LabelVersion->text(), QString("New Version: QIR-4L 1.21"));
    QCOMPARE(form.Form()->EditFile->text(), file);
    // Set on the item rather than clicked; the table reports the change just as it does for a
    // click on the box.
    form.Form()->TableBoxes->item(rb, TFormBench::ColEntry)->setCheckState(Qt::Unchecked);
    QTest::mouseClick(form.Form()->ButtonReport, Qt::LeftButton);
    const QString base = QString::fromStdString(prefix / "bench");
    // Choosing one name gives both reports, so bench.json stands for bench.json and bench.csv.
    QCOMPARE(form.Form()->EditReport->text(), base + ".json, " + base + ".csv");
    Shot(form, "bench-ready");
    QVERIFY(form.Form()->ButtonStart->isEnabled());

    QTest::mouseClick(form.Form()->ButtonStart, Qt::LeftButton);
    // Checked straight after the click, without waiting: the buttons must be off before any box
    // has answered.
    QVERIFY(!form.Form()->ButtonStart->isEnabled());
    QVERIFY(!form.Form()->ButtonFile->isEnabled());
    // Waiting for this state puts the attempt to close in the middle of an update, after the
    // question was answered.
    QTRY_VERIFY_WITH_TIMEOUT(Cell(form, ra, TFormBench::ColState) == "updating", kRunMs);
    Shot(form, "bench-updating");
    // A box left half-way would not start again: the window stays.
    QVERIFY(!form.close());
    QCOMPARE(script.shown.back().text,
             QString("Boxes are being updated: close the window when each has ended."));
    QVERIFY(form.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!form.Bench().Running(), kRunMs);
    Shot(form, "bench-updated");

    // The script also records other dialogs, such as the refusal to close, so only the questions
    // are counted.
    const auto questions = std::count_if(script.shown.begin(), script.shown.end(), [](auto& s) {
      return s.kind == qir::test::ScriptedDialogs::Kind::Question;
    });
    QCOMPARE(questions, 1);
    // The result can be dereferenced because the count above has already proved that there is a
    // question; a failed QCOMPARE leaves the test.
    const QString question = std::find_if(script.shown.begin(), script.shown.end(), [](auto& s) {
                               return s.kind == qir::test::ScriptedDialogs::Kind::Question;
                             })->text;
    QCOMPARE(question, QString("BENCHA [COM5]: Old Version: QIR-4L 1.20\r\n"
                               "BENCHU1: Old Version: QIR-4L 1.20\r\n"
                               "New Version: QIR-4L 1.21\r\n\r\nDo you want to continue?"));
    for (int r : {ra, ru}) {
      QCOMPARE(Cell(form, r, TFormBench::ColState), QString("updated"));
      QCOMPARE(Cell(form, r, TFormBench::ColResult), QString("OK"));
      QCOMPARE(Cell(form, r, TFormBench::ColOldVersion), QString("QIR-4L 1.20"));
      QCOMPARE(Bar(form, r), 100);
      QVERIFY(Cell(form, r, TFormBench::ColTime).endsWith(" s"));
    }
    // The unchecked box has not moved: still ready, its bar at 0 and its old version in place.
    QCOMPARE(Cell(form, rb, TFormBench::ColState), QString("ready"));
    QCOMPARE(Bar(form, rb), 0);
    QCOMPARE(a.model.Version(), std::string(kNewVersion));
    QCOMPARE(usb.Box().Version(), std::string(kNewVersion));
    QCOMPARE(b.model.Version(), std::string("QIR-4L 1.20"));
    QVERIFY2(form.Form()->LabelSummary->text().startsWith("2 updated, 0 failed, 0 skipped in "),
             qPrintable(form.Form()->LabelSummary->text()));
    // Available again after the run, as the file stays loaded and checked boxes are still
    // attached.
    QVERIFY(form.Form()->ButtonStart->isEnabled());

    const QByteArray json = ReadAll(report);
    QCOMPARE(json.count("\"entry\": "), 2);
    QVERIFY2(
        json.contains("\"entry\": \"BENCHA [COM5]\"") && json.contains("\"entry\": \"BENCHU1\""),
        json.constData());
    QCOMPARE(json.count("\"outcome\": \"updated\""), 2);
    // Both updated boxes came back after their restart, not merely took the data.
    QCOMPARE(json.count("\"restart\": \"back\", \"back\": true"), 2);
    QCOMPARE(ReadAll(base + ".csv").count('\n'), 3);  // the same rows, and the header
  }

  // A box that fails shows its reason in its row while the others go on to
  // their end; the report has one row per box.
  void failingBoxShowsItsReasonWhileOthersFinish_data() {
    // The fault's kind travels as an int, which QFETCH can handle without registering the enum; it
    // is cast back where the box is made.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("silent=3") << static_cast<int>(qir::sim::BoxFault::Kind::Silent)
                              << "Error Updating Device!";
    QTest::newRow("no-return") << static_cast<int>(qir::sim::BoxFault::Kind::NoReturn)
                               << "Cannot Enter Update Mode!";
  }
  void failingBoxShowsItsReasonWhileOthersFinish() {
    QFETCH(int, kind);
    QFETCH(QString, reason);
    const qir::test::TempPrefix prefix;
    const std::string dir = prefix.Path().string();
    SerialBox good(Config("GOOD", "COM5"), dir);
    SerialBox bad(Config("BAD", "COM6", {static_cast<qir::sim::BoxFault::Kind>(kind), 3}), dir);
    QVERIFY(good.Start());
    QVERIFY(bad.Start());
    qir::sim::UsbBoxThread usb(Config("GOODU"), dir);
    const QString report = QString::fromStdString(prefix / "bench.csv");

    qir::test::ScriptedDialogs script;
    qir::TDialogsOverride useScript(script);
    // The report is chosen by its .csv name here and by .json in the test above, and both files
    // are expected either way.
    script.files = {WriteUpdateFile(prefix), report};
    script.answers = {true};
    TFormBench form;
    form.TimerRefresh->setInterval(50);
    form.show();
    QTRY_COMPARE_WITH_TIMEOUT(form.Form()->TableBoxes->rowCount(), 3, 10000);
    QTest::mouseClick(form.Form()->ButtonFile, Qt::LeftButton);
    QTest::mouseClick(form.Form()->ButtonReport, Qt::LeftButton);
    const int rbad = RowOf(form, "BAD [COM6]");
    QVERIFY(rbad >= 0);
    QTest::mouseClick(form.Form()->ButtonStart, Qt::LeftButton);

    // Waits for the reason itself, so the state checked next is already final for this box.
    QTRY_COMPARE_WITH_TIMEOUT(Cell(form, rbad, TFormBench::ColResult), reason, kRunMs);
    QCOMPARE(Cell(form, rbad, TFormBench::ColState), QString("failed"));
    // A box silent at its fourth record fails while the others still send.
    if (kind == static_cast<int>(qir::sim::BoxFault::Kind::Silent)) {
      // Checked only for the silent box. When a box does not return, the test makes no claim about
      // whether the others are still at work.
      QVERIFY(form.Bench().Running());
      QCOMPARE(form.Form()->LabelSummary->text(),
               QString("0 updated, 1 failed, 0 skipped, 2 running"));
      Shot(form, "bench-failed-while-updating");
    }
    QTRY_VERIFY_WITH_TIMEOUT(!form.Bench().Running(), kRunMs);
    Shot(form, "bench-failed");
    // Neither the serial nor the USB box is held up by the failure next to it.
    for (const char* entry : {"GOOD [COM5]", "GOODU"})
      QCOMPARE(Cell(form, RowOf(form, entry), TFormBench::ColResult), QString("OK"));
    QCOMPARE(good.model.Version(), std::string(kNewVersion));
    QCOMPARE(usb.Box().Version(), std::string(kNewVersion));
    QCOMPARE(bad.model.Version(), std::string("QIR-4L 1.20"));
    QVERIFY2(form.Form()->LabelSummary->text().startsWith("2 updated, 1 failed, 0 skipped"),
             qPrintable(form.Form()->LabelSummary->text()));

    // Trimming removes the last line end, which would otherwise give an empty fifth element.
    const QList<QByteArray> lines = ReadAll(report).trimmed().split('\n');
    QCOMPARE(lines.size(), 4);  // the header and a row per box
    QVERIFY(lines[0].startsWith("entry,kind,port,instance,"));
    int failed = 0;
    // Skips the header, then counts rows that carry both the box's identity and its reason.
    // Exactly one is wanted, so a missing row and a doubled one both fail.
    for (const QByteArray& l : lines.mid(1))
      if (l.startsWith("BAD [COM6],serial,COM6,BAD,") && l.contains(",failed," + reason.toUtf8()))
        ++failed;
    QCOMPARE(failed, 1);
    const QByteArray json = ReadAll(QString::fromStdString(prefix / "bench.json"));
    QCOMPARE(json.count("\"entry\": "), 3);
  }

  // The Station box: a box present at the start and one plugged in during
  // the run are updated; the box is itself after its restart, not a new
  // one; Stop Station ends the run.
  void stationUpdatesTheBoxPluggedInLater() {
    const qir::test::TempPrefix prefix;
    const std::string dir = prefix.Path().string();
    SerialBox first(Config("FIRST", "COM5"), dir);
    QVERIFY(first.Start());
    qir::test::ScriptedDialogs script;
    qir::TDialogsOverride useScript(script);
    script.files = {WriteUpdateFile(prefix)};
    script.answers = {true};
    TFormBench form;
    form.TimerRefresh->setInterval(50);
    form.show();
    QTRY_COMPARE_WITH_TIMEOUT(form.Form()->TableBoxes->rowCount(), 1, 10000);
    QTest::mouseClick(form.Form()->ButtonFile, Qt::LeftButton);
    QCheckBox* station = form.Form()->CheckStation;
    // By default the click goes to the widget's centre, which a check box ignores when it is wider
    // than its text. A point near the left edge hits the indicator.
    QTest::mouseClick(station, Qt::LeftButton, {}, QPoint(6, station->height() / 2));
    QVERIFY(form.Bench().Station());
    QTest::mouseClick(form.Form()->ButtonStart, Qt::LeftButton);
    QVERIFY(form.Bench().StationRunning());
    // The question has been asked and answered by the time the click returns, so it is the latest
    // dialog.
    QCOMPARE(script.shown.back().text,
             QString::fromStdString(qir::bench::StationQuestion(kNewVersion)));
    // The same button now stops the station, and the test clicks it again for that below.
    QCOMPARE(form.Form()->ButtonStart->text(), QString("&Stop Station"));
    QVERIFY(!form.Form()->CheckStation->isEnabled());

    // Created only now, with the station already running; this is the plugging in.
    qir::sim::UsbBoxThread later(Config("LATER"), dir);
    QTRY_VERIFY_WITH_TIMEOUT(RowOf(form, "LATER") >= 0, 10000);
    // The macro evaluates RowOf again at each try, so the row is found even if it moves.
    QTRY_COMPARE_WITH_TIMEOUT(Cell(form, RowOf(form, "LATER"), TFormBench::ColResult),
                              QString("OK"), kRunMs);
    QTRY_COMPARE_WITH_TIMEOUT(Cell(form, RowOf(form, "FIRST [COM5]"), TFormBench::ColResult),
                              QString("OK"), kRunMs);
    // Asked its model once its update ended.
    QTRY_VERIFY_WITH_TIMEOUT(
        Cell(form, RowOf(form, "LATER"), TFormBench::ColModel).startsWith("QIR-"), 10000);
    Shot(form, "bench-station");
    // A few more looks at the list: the restarted boxes are not updated again.
    QTest::qWait(2500);
    // Two rows mean that each box returned to its own row after the restart instead of adding
    // another.
    QCOMPARE(form.Form()->TableBoxes->rowCount(), 2);
    // A repeated update would show here as a third update or as a box still running.
    QVERIFY2(
        form.Form()->LabelSummary->text().startsWith("2 updated, 0 failed, 0 skipped, 0 running"),
        qPrintable(form.Form()->LabelSummary->text()));
    QTest::mouseClick(form.Form()->ButtonStart, Qt::LeftButton);
    // The click only asks for the stop, so the end of the run has to be waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!form.Bench().Running(), kRunMs);
    QCOMPARE(form.Form()->ButtonStart->text(), QString("&Start"));
    QVERIFY(form.Form()->CheckStation->isEnabled());
    QCOMPARE(first.model.Version(), std::string(kNewVersion));
    QCOMPARE(later.Box().Version(), std::string(kNewVersion));
    // Both boxes got the same file, so equal counts mean the same exchange with each; an extra
    // update of just one of them would break the balance.
    QCOMPARE(first.model.Payloads().size(), later.Box().Payloads().size());
  }
};

// Supplies main with the application object that widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestBenchBoxes)
#include "BenchWindowBoxesTest.moc"
