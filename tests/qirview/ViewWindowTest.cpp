// The viewer's window offscreen on captures of the simulated box: open,
// zoom to single samples, select and its statistics, export, find, a cut,
// a damaged, a growing and a replaced file, files no capture makes, its
// size on a small screen, and what it remembers.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "TraceView.h"
#ifdef QIR_HAVE_SIM
#include "DebugCapture.h"
#endif
#include "UnitDebugLogic.h"
#include "UnitView.h"
#include "qir/test/DeflatedFile.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"
#include "ui_UnitView.h"

using qir::TDebugIndex;

namespace {

const qir::TExportFormat& Csv() { return *qir::ExportFormatNamed("CSV"); }
const qir::TExportFormat& Wav() { return *qir::ExportFormatNamed("WAV"); }

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void WritePart(const std::string& path, const std::vector<char>& bytes, size_t from, size_t to,
               bool append) {
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f.write(bytes.data() + from, static_cast<std::streamsize>(to - from));
}

// The columns last drawn are the axis's: column c starts at the sample
// the axis puts at pixel c, to within half a column's unit, and none is
// empty or shares a sample with the next.
bool DrawnAsTheAxis(const TTraceView& view) {
  const qir::TViewport& v = view.Viewport();
  const std::vector<uint64_t>& edges = view.DrawnEdges();
  const uint64_t unit = v.ColumnUnit();
  if (unit == 0) return edges.size() == 2 && edges[0] == uint64_t(std::max(0.0, v.first));
  if (edges.size() != static_cast<size_t>(v.width) + 1) return false;
  for (size_t c = 0; c < edges.size(); ++c) {
    if (std::abs(double(edges[c]) - v.SampleAt(double(c))) > unit / 2.0) return false;
    if (c && edges[c] <= edges[c - 1]) return false;
  }
  return true;
}

// Pixel columns of a trace holding some of its ink: neither the trace's
// background nor its zero line.
int InkedColumns(const QImage& image, const QRect& trace, std::vector<bool>* inked = nullptr) {
  int n = 0;
  for (int x = trace.left(); x <= trace.right(); ++x) {
    bool ink = false;
    for (int y = trace.top(); y <= trace.bottom() && !ink; ++y) {
      const QRgb c = image.pixel(x, y);
      ink = c != qRgb(252, 252, 252) && c != qRgb(225, 225, 225);
    }
    n += ink;
    if (inked) inked->push_back(ink);
  }
  return n;
}

// Answers the next file dialog with `path`, noting its title and the file
// it offered.
void AnswerFileDialog(const QString& path, QString& title, QString& offered) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [=, &title, &offered] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->deleteLater();
    title = dialog->windowTitle();
    offered = dialog->selectedFiles().value(0);
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, which is not public
  });
  timer->start(10);
}

bool Finished(const TFormView& form) {
  const TDebugIndex* index = form.Index();
  return index && index->State() != TDebugIndex::TState::Reading;
}

}  // namespace

class ViewWindowTest : public QObject {
  Q_OBJECT

 private:
  qir::test::TempDir dir_{"qirview-test"};
  std::string capture_;
  uint64_t dataBytes_ = 0;

  std::unique_ptr<TFormView> Opened(const std::string& path) {
    auto form = std::make_unique<TFormView>();
    form->resize(1400, 800);
    form->show();
    form->OpenFile(QString::fromStdString(path));
    if (!QTest::qWaitFor([&] { return Finished(*form); }, 20000)) form.reset();
    return form;
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings("QIR", "qirview").clear();
    capture_ = dir_ / "box.qird";
#ifdef QIR_HAVE_SIM
    qir::sim::TDebugCapture c;
    c.ms = 30000;
    dataBytes_ = qir::sim::WriteDebugCapture(capture_, c);
#else
    // Without the simulator (the Windows build): the same capture, made on
    // Linux with boxsim capture --lines 4 --seconds 30, named here.
    const QString made = qEnvironmentVariable("QIR_VIEW_CAPTURE");
    if (made.isEmpty()) QSKIP("QIR_VIEW_CAPTURE names no capture made by boxsim");
    const auto bytes = ReadAll(made.toStdString());
    WritePart(capture_, bytes, 0, bytes.size(), false);
    TDebugIndex index(capture_);
    while (index.Step(1 << 20) == TDebugIndex::TState::Reading) {
    }
    dataBytes_ = index.DataBytes();
#endif
    QVERIFY(dataBytes_ > 0);
  }

  void opensAWholeCapture() {
    auto form = Opened(capture_);
    QVERIFY(form);
    const TDebugIndex* index = form->Index();
    QCOMPARE(index->State(), TDebugIndex::TState::Complete);
    QCOMPARE(index->Traces(), 4u);
    QCOMPARE(index->DataBytes(), dataBytes_);
    QVERIFY2(form->StatusText().contains("4 line(s)"), qPrintable(form->StatusText()));
    QCOMPARE(form->Form()->ListBoxText->count(), static_cast<int>(index->Annotations().size()));
    QVERIFY(form->Form()->ListBoxText->count() > 40);  // status and report every second
    QVERIFY(!form->grab().isNull());
    if (const QString out = qEnvironmentVariable("QIR_SCREENSHOT_DIR"); !out.isEmpty()) {
      form->Form()->TraceView->Select(8000 * 6, 8000 * 9, 2);
      QVERIFY(QTest::qWaitFor(
          [&] { return form->Form()->LabelSelection->text().contains("L3: min"); }, 20000));
      QApplication::processEvents();  // the label's new height
      QVERIFY(form->grab().save(out + "/qirview.png"));
      // A caller report up close: its note over the samples around it.
      form->Form()->EditFind->setText("L1C");
      QTest::keyClick(form->Form()->EditFind, Qt::Key_Return);
      const double at = form->Form()->ListBoxText->currentItem()->data(Qt::UserRole).toDouble();
      form->Form()->TraceView->SetView(at - 200, 0.25);
      QVERIFY(form->grab().save(out + "/qirview-zoom.png"));
    }
  }

  // From the whole capture to single samples around the pointer, and back.
  void zoomsAroundThePointerToSingleSamples() {
    auto form = Opened(capture_);
    QVERIFY(form);
    TTraceView* view = form->Form()->TraceView;
    const double whole = view->Viewport().perPixel;
    const QRect trace = view->TraceRect(0);
    const QPoint at(trace.left() + 400, trace.center().y());
    const double under = view->Viewport().SampleAt(400);
    for (int i = 0; i < 60; ++i) {
      QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(view, &wheel);
      // The pointer's sample stays put.
      QVERIFY(std::abs(view->Viewport().SampleAt(400) - under) < 1e-6 * (1 + under));
      view->grab();  // every zoom level draws
      QVERIFY(DrawnAsTheAxis(*view));
    }
    QCOMPARE(view->Viewport().perPixel, 1 / qir::TViewport::kMostPixelsPerSample);
    QCOMPARE(view->Viewport().ColumnUnit(), 0u);
    QTest::keyClick(view, Qt::Key_Minus);
    QVERIFY(view->Viewport().perPixel > 1 / qir::TViewport::kMostPixelsPerSample);
    const double first = view->Viewport().first;
    QTest::keyClick(view, Qt::Key_Right);
    QVERIFY(view->Viewport().first > first);
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(view->Viewport().perPixel, whole);
    view->grab();
    QVERIFY(DrawnAsTheAxis(*view));
    QCOMPARE(view->DrawnEdges().back(), form->Index()->Samples());
    // A drag pans.
    view->CenterOn(8000 * 10, 8000);
    const double before = view->Viewport().first;
    QTest::mousePress(view, Qt::LeftButton, {}, at);
    QTest::mouseMove(view, at - QPoint(100, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, at - QPoint(100, 0));
    QCOMPARE(view->Viewport().first, before + 100 * view->Viewport().perPixel);
  }

  // The whole capture fills each trace to its last pixel, whatever the
  // width: at 730 pixels a 30 s capture is 329 samples a column.
  void wholeCaptureFillsTheWidth() {
    auto form = Opened(capture_);
    QVERIFY(form);
    TTraceView view;
    view.resize(1000, 600);
    view.SetIndex(form->Index());
    const int margin = 1000 - view.Viewport().width;  // the level axis beside the plot
    for (int plot : {730, 1001, 1328, 1600}) {
      view.resize(plot + margin, 600);
      view.IndexGrew();
      QCOMPARE(view.Viewport().width, plot);
      view.Fit();
      const QImage image = view.grab().toImage();
      QVERIFY(DrawnAsTheAxis(view));
      for (unsigned t = 0; t < form->Index()->Traces(); ++t) {
        std::vector<bool> inked;
        QCOMPARE(InkedColumns(image, view.TraceRect(t), &inked), plot);
        QVERIFY2(inked.back(), qPrintable(QString("trace %1 at %2 pixels").arg(t).arg(plot)));
      }
    }
  }

  void selectionShowsItsStatisticsAndZooms() {
    auto form = Opened(capture_);
    QVERIFY(form);
    TTraceView* view = form->Form()->TraceView;
    const QRect trace = view->TraceRect(1);
    QTest::mousePress(view, Qt::RightButton, {}, QPoint(trace.left() + 100, trace.center().y()));
    QTest::mouseMove(view, QPoint(trace.left() + 300, trace.center().y()));
    QTest::mouseRelease(view, Qt::RightButton, {}, QPoint(trace.left() + 300, trace.center().y()));
    QVERIFY(view->HasSelection());
    QCOMPARE(view->SelectionTrace(), 1u);
    // The statistics come from another thread: a first selection replaced
    // at once never shows its result, the second one's does.
    QLabel* label = form->Form()->LabelSelection;
    view->Select(0, 8000 * 25, 3);
    view->Select(8000, 16000, 1);
    QVERIFY2(label->text().startsWith("Selection: 1.000 s from 1.000 s"),
             qPrintable(label->text()));
    QVERIFY(QTest::qWaitFor([&] { return label->text().contains("L2: min"); }, 20000));
    const QString text = label->text();
    // The min and max shown are those of the samples themselves.
    const auto read = form->Index()->ReadSamples(8000, 8000);
    QVERIFY(read);
    const auto& samples = *read;
    const auto [lo, hi] = std::minmax_element(samples[1].begin(), samples[1].end());
    QVERIFY2(text.contains(QString("L2: min %1, max %2,").arg(*lo).arg(*hi)), qPrintable(text));
    QVERIFY2(text.startsWith("Selection: 1.000 s from 1.000 s"), qPrintable(text));
    // Each line's measurement groups, counted from the same span's CSV rows:
    // the simulated box sends them on the first line alone.
    QString error;
    const std::string csv = dir_ / "stats.csv";
    QVERIFY2(form->Export(Csv(), QString::fromStdString(csv), error), qPrintable(error));
    std::ifstream in(csv);
    std::string row;
    std::getline(in, row);
    std::map<int, std::pair<uint64_t, uint64_t>> measured;  // line: count, sum
    while (std::getline(in, row)) {
      const QStringList f = QString::fromStdString(row).split(',');
      if (f.size() == 8 && f[6] == "measurement")
        ++measured[f[1].toInt()].first, measured[f[1].toInt()].second += f[7].toULongLong();
    }
    QVERIFY(measured[1].first > 100);
    for (int line = 1; line <= 4; ++line) {
      const auto [count, sum] = measured[line];
      const QString want =
          count ? QString(", %1 measurement(s), average %2").arg(count).arg(sum / count)
                : QString(", no measurements");
      const QString shown = text.section('\n', line, line);
      QVERIFY2(shown.startsWith(QString("L%1: ").arg(line)) && shown.endsWith(want),
               qPrintable(shown + " / " + want));
    }
    form->Form()->ButtonZoomSelection->click();
    QCOMPARE(view->Viewport().first, 8000.0);
    // The span fits exactly.
    const double shownTo = view->Viewport().SampleAt(view->Viewport().width);
    QVERIFY2(std::abs(shownTo - 16000) < 1e-6, qPrintable(QString::number(shownTo)));
  }

  void exportsTheSelectionAsCsvAndWav() {
    auto form = Opened(capture_);
    QVERIFY(form);
    form->Form()->TraceView->Select(8000, 12000, 2);
    QString error;
    const std::string csv = dir_ / "span.csv", wav = dir_ / "span.wav";
    QVERIFY2(form->Export(Csv(), QString::fromStdString(csv), error), qPrintable(error));
    QVERIFY2(form->Export(Wav(), QString::fromStdString(wav), error), qPrintable(error));
    std::ifstream in(csv);
    std::string heading, row;
    std::getline(in, heading);
    QCOMPARE(heading, std::string("offset,line,s0,s1,s2,s3,kind,value"));
    std::getline(in, row);
    // Samples 8000.. of 4 interleaved lines start at group 8000, word 32000.
    QVERIFY2(row.rfind("32000,1,", 0) == 0, row.c_str());
    size_t rows = 1;
    while (std::getline(in, row)) ++rows;
    QCOMPARE(rows, size_t{4000});  // 1000 rounds of 4 lines
    QCOMPARE(ReadAll(wav).size(), size_t{44 + 2 * 4000});
    QVERIFY(!form->Export(Csv(), QString::fromStdString(dir_ / "no/such/dir.csv"), error));
    QVERIFY(error.contains("Cannot create"));
  }

  // A selection asked past the capture's end keeps within it, both ends.
  void selectionKeepsWithinTheCapture() {
    auto form = Opened(capture_);
    QVERIFY(form);
    TTraceView* view = form->Form()->TraceView;
    const uint64_t total = form->Index()->Samples();
    struct Case {
      uint64_t first, end, wantFirst, wantEnd;
    };
    const Case cases[] = {
        {8001, 8003, 8000, 8004},
        {total - 2, total + 50, total - 4, total},
        {total + 100, total + 200, total - 4, total},
        {uint64_t{1} << 62, (uint64_t{1} << 62) + 8000, total - 4, total},
        {UINT64_MAX - 1, UINT64_MAX, total - 4, total},
    };
    for (const Case& c : cases) {
      view->Select(c.first, c.end, 1);
      QCOMPARE(view->SelectionFirst(), c.wantFirst);
      QCOMPARE(view->SelectionEnd(), c.wantEnd);
    }
    const QString label = form->Form()->LabelSelection->text();
    QVERIFY2(label.startsWith("Selection: 0.001 s from 30.000 s"), qPrintable(label));
    QVERIFY(QTest::qWaitFor(
        [&] { return form->Form()->LabelSelection->text().contains("L2: min"); }, 20000));
  }

  // The WAV export takes the line chosen beside its button, which a
  // selection sets, and names it where the file is chosen.
  void wavExportTakesTheLineItNames() {
    auto form = Opened(capture_);
    QVERIFY(form);
    QComboBox* line = form->Form()->ComboExportLine;
    QCOMPARE(line->count(), 4);
    QCOMPARE(line->itemText(3), QString("L4"));
    form->Form()->TraceView->Select(8000, 12000, 2);
    QCOMPARE(line->currentText(), QString("L3"));
    line->setCurrentIndex(0);
    QCOMPARE(form->ExportTrace(), 0u);
    const std::string wav = dir_ / "line1.wav";
    QString title, offered;
    AnswerFileDialog(QString::fromStdString(wav), title, offered);
    form->findChild<QPushButton*>("ButtonExportWAV")->click();
    QCOMPARE(title, QString("Export line 1 as WAV"));
    QVERIFY2(offered.endsWith("/box-L1.wav"), qPrintable(offered));
    // Line 1's samples, not those of line 3 where the selection was made.
    const std::vector<char> got = ReadAll(wav);
    QCOMPARE(got.size(), size_t{44 + 2 * 4000});
    for (unsigned t : {0u, 2u}) {
      const std::string one = dir_ / "one.wav";
      std::string error;
      QVERIFY(qir::ExportSpan(Wav(), *form->Index(), 8000, 12000,
                              {form->Index()->LineOfTrace(t), 8000}, one, error));
      QVERIFY2((ReadAll(one) == got) == (t == 0), qPrintable(QString("trace %1").arg(t)));
    }
  }

  void findsTextAndJumpsThere() {
    auto form = Opened(capture_);
    QVERIFY(form);
    auto* list = form->Form()->ListBoxText;
    form->Form()->EditFind->setText("L3C");
    int shown = 0;
    for (int i = 0; i < list->count(); ++i)
      if (!list->item(i)->isHidden()) {
        ++shown;
        QVERIFY(list->item(i)->text().contains("L3C"));
      }
    QVERIFY(shown > 0);
    QTest::keyClick(form->Form()->EditFind, Qt::Key_Return);
    QListWidgetItem* item = list->currentItem();
    QVERIFY(item && item->text().contains("L3C"));
    const double sample = item->data(Qt::UserRole).toULongLong();
    const qir::TViewport& v = form->Form()->TraceView->Viewport();
    QVERIFY(v.first <= sample && sample <= v.SampleAt(v.width));
    QVERIFY(v.perPixel < 20);
    form->Form()->EditFind->setText("no such text");
    QTest::keyClick(form->Form()->EditFind, Qt::Key_Return);
    QVERIFY(form->StatusText().contains("No text line"));
    // The text is found, not the time before it: the first row is at
    // 0.982 s, and no text of the box holds "0.98" or " s  ".
    for (const QString time : {"0.98", "0.982 s", " s  "}) {
      form->Form()->EditFind->setText(time);
      for (int i = 0; i < list->count(); ++i)
        QVERIFY2(list->item(i)->isHidden(), qPrintable(time + ": " + list->item(i)->text()));
    }
    form->Form()->EditFind->setText("up 1 s");
    QVERIFY(!list->item(0)->isHidden());
  }

#ifdef QIR_HAVE_SIM
  // A caller-ID burst on line 2: finding its report shows the burst, the
  // note over it.
  void callerReportJumpsToItsBurst() {
    qir::sim::TDebugCapture c;
    c.ms = 4000;
    c.calls = {{ 2, 2000, "5550123", "" }};
    const std::string path = dir_ / "call.qird";
    QVERIFY(qir::sim::WriteDebugCapture(path, c) > 0);
    auto form = Opened(path);
    QVERIFY(form);
    form->Form()->EditFind->setText("L2C5550123");
    QTest::keyClick(form->Form()->EditFind, Qt::Key_Return);
    QListWidgetItem* item = form->Form()->ListBoxText->currentItem();
    QVERIFY(item && item->text().endsWith("L2C5550123@"));
    const double at = item->data(Qt::UserRole).toDouble();
    const double burst = 2000.0 * c.debug.sampleRate / 1000;
    QVERIFY2(at > burst, qPrintable(QString::number(at)));
    if (const QString out = qEnvironmentVariable("QIR_SCREENSHOT_DIR"); !out.isEmpty()) {
      form->Form()->TraceView->SetView(burst - 800, (at - burst + 1600) / 1000);
      QVERIFY(form->grab().save(out + "/qirview-call.png"));
    }
  }
#endif

  void cutFileOpensToItsLastWholeBlock() {
    const auto bytes = ReadAll(capture_);
    const std::string cut = dir_ / "cut.qird";
    WritePart(cut, bytes, 0, bytes.size() / 2, false);
    auto form = Opened(cut);
    QVERIFY(form);
    form->Form()->CheckBoxFollow->setChecked(false);
    QCOMPARE(form->Index()->State(), TDebugIndex::TState::AtEnd);
    QVERIFY2(form->StatusText().contains("last whole block"), qPrintable(form->StatusText()));
    QVERIFY(form->Index()->Samples() > 0);
    QVERIFY(!form->Message());
  }

  void dropOpensAFile() {
    TFormView form;
    form.show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(capture_))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    QTRY_VERIFY_WITH_TIMEOUT(Finished(form), 20000);
    QCOMPARE(form.Index()->State(), TDebugIndex::TState::Complete);
  }

  // An empty file is a capture that has not written its first block: with
  // Follow it is waited for, without Follow it is no debug file.
  void emptyFileIsWaitedForOnlyWhenFollowing() {
    const std::string empty = dir_ / "empty.qird";
    WritePart(empty, {}, 0, 0, false);
    auto form = Opened(empty);
    QVERIFY(form);
    QVERIFY2(form->StatusText().contains("no whole block yet"), qPrintable(form->StatusText()));
    QVERIFY(!form->Message());
    const auto bytes = ReadAll(capture_);
    WritePart(empty, bytes, 0, 65536, true);
    QTRY_VERIFY_WITH_TIMEOUT(form->Index()->Samples() > 0, 5000);
    WritePart(empty, {}, 0, 0, false);
    auto none = Opened(empty);
    QVERIFY(none);
    none->Form()->CheckBoxFollow->setChecked(false);
    QTRY_VERIFY(none->Message());
    QVERIFY2(none->Message()->text().contains("header"), qPrintable(none->Message()->text()));
    none->Message()->close();
  }

  void damagedFileGivesAMessage() {
    const std::string bad = dir_ / "bad.qird";
    WritePart(bad, std::vector<char>(300, '\xFF'), 0, 300, false);
    auto form = Opened(bad);
    QVERIFY(form);
    QTRY_VERIFY(form->Message());
    QVERIFY2(form->Message()->text().contains("damaged at byte"),
             qPrintable(form->Message()->text()));
    form->Message()->close();
  }

  // Files no capture makes: a header with no lines or with a selected line
  // that is none of them, a folder, a pipe (which must not keep the window
  // from showing: should the open wait, a writer let in ends the wait).
  void whatIsNoCaptureGivesAMessage() {
    struct Case {
      std::string path;
      const char* says;
    };
    std::vector<Case> cases;
    const auto header = [&](const char* name, uint8_t lines, uint8_t line) {
      const std::string path = dir_ / name;
      const auto z = qir::test::Deflated(
          qir::DebugFileHeader(std::string("BOX\0", 4), qir::kOptionInterleave, lines, line));
      WritePart(path, std::vector<char>(z.begin(), z.end()), 0, z.size(), false);
      return path;
    };
    cases.push_back({header("nolines.qird", 0, 0), "header is damaged: it gives 0 lines"});
    cases.push_back({header("line10.qird", 2, 9), "selected line 10 is not one of its 2 lines"});
    const std::string folder = dir_ / "folder.qird";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    cases.push_back({folder, std::strerror(EISDIR)});
#ifndef _WIN32
    const std::string fifo = dir_ / "pipe.qird";
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "Not a regular file"});
#endif
    for (const Case& c : cases) {
      std::atomic<bool> opened{false}, waited{false};
      std::thread rescue([&] {
        if (qir::test::WaitFor([&] { return opened.load(); }, 5000)) return;
        waited = true;
#ifndef _WIN32
        while (!opened) {
          const int fd = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
#endif
      });
      auto form = Opened(c.path);
      opened = true;
      rescue.join();
      QVERIFY2(!waited, c.path.c_str());
      QVERIFY(form);
      QTRY_VERIFY(form->Message());
      QVERIFY2(form->Message()->text().contains(QString::fromUtf8(c.says)),
               qPrintable(form->Message()->text()));
      QVERIFY(!form->Index()->HaveHeader());
      form->Message()->close();
    }
  }

  // A capture being written lands in whole 64 KiB pieces; the window grows.
  void followsACaptureBeingWritten() {
    const auto bytes = ReadAll(capture_);
    const std::string growing = dir_ / "growing.qird";
    const size_t piece = 65536;
    WritePart(growing, bytes, 0, piece, false);
    auto form = Opened(growing);
    QVERIFY(form);
    QVERIFY(form->Form()->CheckBoxFollow->isChecked());
    uint64_t seen = form->Index()->Samples();
    for (size_t at = piece; at < bytes.size(); at += 4 * piece) {
      WritePart(growing, bytes, at, std::min(bytes.size(), at + 4 * piece), true);
      QTRY_VERIFY_WITH_TIMEOUT(form->Index()->Samples() > seen, 5000);
      seen = form->Index()->Samples();
    }
    QTRY_COMPARE(form->Index()->State(), TDebugIndex::TState::Complete);
    QCOMPARE(form->Index()->DataBytes(), dataBytes_);
    QCOMPARE(form->Form()->TraceView->Viewport().total, form->Index()->Samples());
  }

  // The file has no sample rate: the one set gives every time shown and the
  // WAV's, and is kept for the next window.
  void sampleRateGivesTheTimes() {
    auto form = Opened(capture_);
    QVERIFY(form);
    QCOMPARE(form->Form()->SpinSampleRate->value(), 8000);
    const QString first = form->Form()->ListBoxText->item(0)->text();
    QVERIFY2(first.startsWith("0.982 s"), qPrintable(first));
    QVERIFY2(form->StatusText().contains("30.000 s"), qPrintable(form->StatusText()));
    form->Form()->TraceView->Select(8000, 12000, 0);
    form->Form()->SpinSampleRate->setValue(16000);
    QVERIFY2(form->Form()->ListBoxText->item(0)->text().startsWith("0.491 s"),
             qPrintable(form->Form()->ListBoxText->item(0)->text()));
    QVERIFY2(form->StatusText().contains("15.000 s"), qPrintable(form->StatusText()));
    QVERIFY2(form->Form()->LabelSelection->text().contains("0.250 s from 0.500 s"),
             qPrintable(form->Form()->LabelSelection->text()));
    QString error;
    const std::string wav = dir_ / "rate.wav";
    QVERIFY2(form->Export(Wav(), QString::fromStdString(wav), error), qPrintable(error));
    const std::vector<char> bytes = ReadAll(wav);
    QVERIFY(bytes.size() > 28);
    uint32_t rate = 0;
    std::memcpy(&rate, bytes.data() + 24, 4);  // little-endian, as the host
    QCOMPARE(rate, 16000u);
    {
      TFormView again;
      QCOMPARE(again.Form()->SpinSampleRate->value(), 16000);
    }
    form->Form()->SpinSampleRate->setValue(8000);  // the other cases' times
  }

  // The pointer's readout and the two cursors give the samples at their
  // place, zoomed in and out, and their differences.
  void cursorsReadTheSamples() {
    auto form = Opened(capture_);
    QVERIFY(form);
    TTraceView* view = form->Form()->TraceView;
    const TDebugIndex& index = *form->Index();
    struct TCase {
      double perPixel;
    };
    for (const TCase c : {TCase{1.0 / 8}, TCase{1}, TCase{3}, TCase{40}}) {
      view->SetView(40000, c.perPixel);
      view->grab();
      for (double x : {10.0, 333.0, 700.0}) {
        const uint64_t at = view->SampleOfX(x);
        const uint64_t width = c.perPixel < 1 ? 1 : uint64_t(std::ceil(c.perPixel));
        const auto read = index.ReadSamples(at, width);
        QVERIFY(read);
        for (unsigned t = 0; t < index.Traces(); ++t) {
          const TTraceView::TLevel level = view->LevelAt(t, x);
          QVERIFY(level.known);
          const auto& s = (*read)[t];
          if (c.perPixel <= 1) {
            QCOMPARE(level.min, int{s[0]});
            QCOMPARE(level.max, int{s[0]});
          } else {
            // The column holds the samples from `at` on: its range takes theirs in.
            const auto [lo, hi] = std::minmax_element(s.begin(), s.begin() + 1);
            QVERIFY(level.min <= *lo && level.max >= *hi);
          }
        }
      }
    }
    // Two double clicks: cursor A, then B, each reading the sample there.
    view->SetView(40000, 1.0 / 8);
    view->grab();
    const QRect trace = view->TraceRect(0);
    const QPoint a(trace.left() + 100, trace.center().y()),
        b(trace.left() + 900, trace.center().y());
    QTest::mouseDClick(view, Qt::LeftButton, {}, a);
    QTest::mouseDClick(view, Qt::LeftButton, {}, b);
    QVERIFY(view->Cursor(0) && view->Cursor(1));
    QCOMPARE(*view->Cursor(0), view->SampleOfX(100));
    QCOMPARE(*view->Cursor(1), view->SampleOfX(900));
    const uint64_t sa = *view->Cursor(0), sb = *view->Cursor(1);
    QCOMPARE(sb - sa, uint64_t(800 / 8));
    const auto atA = index.ReadSamples(sa, 1), atB = index.ReadSamples(sb, 1);
    QVERIFY(atA && atB);
    const QString text = form->Form()->LabelReadout->text();
    for (unsigned t = 0; t < index.Traces(); ++t) {
      QCOMPARE(*view->CursorLevel(0, t), int{(*atA)[t][0]});
      QCOMPARE(*view->CursorLevel(1, t), int{(*atB)[t][0]});
      const QString delta = QString("ΔL%1 %2").arg(t + 1).arg((*atB)[t][0] - (*atA)[t][0]);
      QVERIFY2(text.contains(delta), qPrintable(text + " lacks " + delta));
    }
    // 100 samples at 8000 a second.
    QVERIFY2(text.contains("Δt 0.012500 s, 1/Δt 80.000 Hz"), qPrintable(text));
    QVERIFY2(text.contains("A " + view->TimeText(double(sa))), qPrintable(text));
    // A drag moves the cursor under the pointer; Escape takes both away.
    QTest::mousePress(view, Qt::LeftButton, {}, b);
    QTest::mouseMove(view, b - QPoint(80, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, b - QPoint(80, 0));
    QCOMPARE(*view->Cursor(1), sb - 10);
    QCOMPARE(*view->Cursor(0), sa);
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(!view->Cursor(0) && !view->Cursor(1));
    // The pointer's own readout, in the panel.
    QTest::mouseMove(view, a);
    QVERIFY2(form->Form()->LabelReadout->text().startsWith("At " + view->TimeText(double(sa))),
             qPrintable(form->Form()->LabelReadout->text()));
  }

  // At 1 to 3 samples a column each column's ink meets the next one's: a
  // line, not dots and bars.
  void samplesDrawAsALineAtFewSamplesAColumn() {
    auto form = Opened(capture_);
    QVERIFY(form);
    TTraceView* view = form->Form()->TraceView;
    const TDebugIndex& index = *form->Index();
    // Where trace 0 moves most from one sample to the next.
    const auto read = index.ReadSamples(0, 80000);
    QVERIFY(read);
    const auto& s = (*read)[0];
    size_t steep = 1;
    for (size_t i = 1; i < s.size(); ++i)
      if (std::abs(s[i] - s[i - 1]) > std::abs(s[steep] - s[steep - 1])) steep = i;
    for (double per : {1.0, 2.0, 3.0}) {
      view->SetView(double(steep) - 300 * per, per);
      const QImage image = view->grab().toImage();
      const QRect r = view->TraceRect(0);
      int gaps = 0;
      std::pair<int, int> before{-1, -1};
      for (int x = r.left(); x <= r.right(); ++x) {
        std::pair<int, int> ink{-1, -1};
        // Below the ticks of the box's notes at the trace's top.
        for (int y = r.top() + 8; y <= r.bottom(); ++y) {
          const QRgb c = image.pixel(x, y);
          // The trace's own colour, not the zero line, pointer or background.
          if (qBlue(c) > 150 && qRed(c) < 60) ink = {ink.first < 0 ? y : ink.first, y};
        }
        if (ink.first >= 0 && before.first >= 0 &&
            (ink.first > before.second + 1 || ink.second < before.first - 1))
          ++gaps;
        before = ink;
      }
      QVERIFY2(gaps == 0, qPrintable(QString("%1 gaps at %2 samples a column").arg(gaps).arg(per)));
    }
  }

#ifdef QIR_HAVE_SIM
  // Two calls, one the box reported with a wrong digit: the decoders' row
  // shows both, the findings list names that call alone, and a click on it
  // goes to its burst.
  void findingsNameTheWrongReportAndGoThere() {
    qir::sim::TDebugCapture c;
    c.ms = 9000;
    c.calls = {{1, 1000, "5550123", ""}, { 2, 4000, "5550199", "5550198" }};
    const std::string path = dir_ / "wrong.qird";
    QVERIFY(qir::sim::WriteDebugCapture(path, c) > 0);
    auto form = Opened(path);
    QVERIFY(form);
    QVERIFY(QTest::qWaitFor([&] { return form->Decoded() && !form->Decoding(); }, 20000));
    const TDecoded& d = *form->Decoded();
    QCOMPARE(d.findings.reports.size(), size_t{2});
    QListWidget* list = form->Form()->ListFindings;
    QCOMPARE(list->count(), 1);
    QVERIFY2(
        list->item(0)->text().contains("L2: the box reported 5550198, the signal carries 5550199"),
        qPrintable(list->item(0)->text()));
    const qir::TFinding& f = d.findings.findings[0];
    TTraceView* view = form->Form()->TraceView;
    view->Fit();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    // The burst in view, selected on its line.
    const qir::TViewport& v = view->Viewport();
    QVERIFY(v.first <= double(f.first) && v.SampleAt(v.width) >= double(f.last));
    QVERIFY(v.perPixel < double(f.last - f.first) / 100);  // zoomed in on it
    QVERIFY(view->HasSelection());
    QCOMPARE(view->SelectionTrace(), 1u);
    QVERIFY(view->SelectionFirst() <= f.first && view->SelectionEnd() > f.last);
    // Both bursts in the decoders' row: one agreeing, one found.
    std::vector<TEventStanding> fsk;
    for (size_t k = 0; k < d.events.size(); ++k)
      if (d.events[k].kind == qir::TLineEventKind::FskMessage) fsk.push_back(d.standing[k]);
    QCOMPARE(fsk, (std::vector<TEventStanding>{TEventStanding::Agrees, TEventStanding::Finding}));
    QVERIFY(!view->DecoderRect(1).isNull());
    // The events and findings as the console writes them.
    const std::string csv = dir_ / "events.csv";
    QString error;
    QVERIFY2(form->ExportEvents(QString::fromStdString(csv), error), qPrintable(error));
    const std::vector<char> bytes = ReadAll(csv);
    QCOMPARE(std::string(bytes.begin(), bytes.end()), qir::EventsCsv(d.events, d.findings, d.rate));
    if (const QString out = qEnvironmentVariable("QIR_SCREENSHOT_DIR"); !out.isEmpty())
      QVERIFY(form->grab().save(out + "/qirview-finding.png"));
  }

  // A rate typed for a file comes back with it, wherever it lies; another
  // file keeps its own; a file with none is offered the rate its tones
  // decode at.
  void rateIsKeptWithTheFileAndOffered() {
    qir::sim::TDebugCapture c;
    c.ms = 4000;
    c.debug.sampleRate = 16000;
    c.calls = {{ 1, 1000, "5550123", "" }};
    const std::string fast = dir_ / "fast.qird";
    QVERIFY(qir::sim::WriteDebugCapture(fast, c) > 0);
    {
      auto form = Opened(fast);
      QVERIFY(form);
      QVERIFY(QTest::qWaitFor([&] { return form->RateOffered().has_value(); }, 20000));
      QCOMPARE(*form->RateOffered(), 16000u);
      QPushButton* use = form->Form()->ButtonUseRate;
      QVERIFY(form->Form()->SpinSampleRate->value() != 16000);
      QVERIFY(use->isVisible());
      QVERIFY2(use->text().contains("16000"), qPrintable(use->text()));
      use->click();
      QCOMPARE(form->Form()->SpinSampleRate->value(), 16000);
      QVERIFY(!use->isVisible());
      // Another file, another rate typed.
      form->OpenFile(QString::fromStdString(capture_));
      QVERIFY(QTest::qWaitFor([&] { return Finished(*form); }, 20000));
      form->Form()->SpinSampleRate->setValue(8000);
    }
    const std::string moved = dir_ / "moved.qird";
    std::filesystem::copy_file(fast, moved, std::filesystem::copy_options::overwrite_existing);
    for (const std::string& path : {fast, moved}) {
      auto form = Opened(path);
      QVERIFY(form);
      QCOMPARE(form->Form()->SpinSampleRate->value(), 16000);
      QVERIFY(!form->Form()->ButtonUseRate->isVisible());
    }
    auto form = Opened(capture_);
    QVERIFY(form);
    QCOMPARE(form->Form()->SpinSampleRate->value(), 8000);
  }
#endif

  // Lines hidden and moved in the Lines list: the traces drawn follow it.
  void linesHideShowAndMove() {
    auto form = Opened(capture_);
    QVERIFY(form);
    TTraceView* view = form->Form()->TraceView;
    QListWidget* lines = form->Form()->ListLines;
    QCOMPARE(lines->count(), 4);
    QCOMPARE(view->ShownTraces(), (std::vector<unsigned>{0, 1, 2, 3}));
    const int full = view->TraceRect(0).height();
    lines->item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(view->ShownTraces(), (std::vector<unsigned>{0, 2, 3}));
    QVERIFY(view->TraceRect(1).isNull());
    QVERIFY(view->TraceRect(0).height() > full);  // the others share its room
    lines->setCurrentRow(3);
    form->Form()->ButtonLineUp->click();
    form->Form()->ButtonLineUp->click();
    QCOMPARE(view->ShownTraces(), (std::vector<unsigned>{0, 3, 2}));
    QVERIFY(view->TraceRect(3).top() < view->TraceRect(2).top());
    // A drag in the list moves a line too.
    QVERIFY(lines->model()->moveRow({}, 0, {}, 4));
    QCOMPARE(view->ShownTraces(), (std::vector<unsigned>{3, 2, 0}));
    lines->item(1)->setCheckState(Qt::Checked);  // L2, second in the list
    QCOMPARE(view->ShownTraces(), (std::vector<unsigned>{3, 1, 2, 0}));
    QVERIFY(view->TraceRect(3).top() < view->TraceRect(1).top());
    QVERIFY(view->TraceRect(1).top() < view->TraceRect(2).top());
    const QImage image = view->grab().toImage();
    for (unsigned t = 0; t < 4; ++t) QVERIFY(InkedColumns(image, view->TraceRect(t)) > 0);
  }

#ifdef QIR_HAVE_SIM
  // A followed file replaced, by a rename over it or written again in
  // place: the window says so, keeps what it drew, follows no more, and
  // Reopen reads the new file.
  void replacedFileIsSaidAndReopens() {
    const auto bytes = ReadAll(capture_);
    qir::sim::TDebugCapture c;
    c.lines = 2;
    c.ms = 6000;
    const std::string next = dir_ / "next.qird";
    QVERIFY(qir::sim::WriteDebugCapture(next, c) > 0);
    const auto nextBytes = ReadAll(next);
    for (const bool rename : {true, false}) {
      const std::string path = dir_ / (rename ? "renamed.qird" : "rewritten.qird");
      WritePart(path, bytes, 0, bytes.size() / 2, false);
      auto form = Opened(path);
      QVERIFY(form);
      QVERIFY(form->StatusText().contains("following it"));
      const uint64_t samples = form->Index()->Samples();
      // Drawn with the decoders' rows, which come when they have run.
      QVERIFY(QTest::qWaitFor([&] { return form->Decoded() && !form->Decoding(); }, 20000));
      const QImage before = form->Form()->TraceView->grab().toImage();
      if (rename) {
        WritePart(path + ".new", nextBytes, 0, nextBytes.size(), false);
        std::error_code ec;
        std::filesystem::rename(path + ".new", path, ec);
        QVERIFY2(!ec, ec.message().c_str());
      } else {
        WritePart(path, nextBytes, 0, nextBytes.size(), false);
      }
      QTRY_COMPARE_WITH_TIMEOUT(form->Index()->State(), TDebugIndex::TState::Replaced, 5000);
      const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
      QVERIFY2(form->StatusText().startsWith(name + " was replaced"),
               qPrintable(form->StatusText()));
      QVERIFY2(form->StatusText().contains("Reopen"), qPrintable(form->StatusText()));
      QVERIFY(form->Form()->TraceView->Notice().startsWith(name + " was replaced"));
      QVERIFY(!form->Message());
      QCOMPARE(form->Index()->Samples(), samples);
      QCOMPARE(form->Form()->TraceView->Viewport().total, samples);
      // What was drawn stays: the traces hold the same ink below the notice.
      const QImage after = form->Form()->TraceView->grab().toImage();
      const QRect last = form->Form()->TraceView->TraceRect(3);
      QCOMPARE(InkedColumns(after, last), InkedColumns(before, last));
      QCOMPARE(after.copy(last), before.copy(last));
      auto* reopen = form->statusBar()->findChild<QPushButton*>();
      QVERIFY(reopen && reopen->isVisible() && reopen->text() == "Reopen");
      reopen->click();
      QTRY_COMPARE_WITH_TIMEOUT(form->Index()->State(), TDebugIndex::TState::Complete, 20000);
      QCOMPARE(form->Index()->Traces(), 2u);
      QVERIFY(!reopen->isVisible());
      QVERIFY(form->Form()->TraceView->Notice().isEmpty());
    }
  }

  // A file large enough to take many reading steps: its text rows show in
  // the list between the steps, not only once it is read.
  void textListShowsRowsWhileReading() {
    // The capture's data 24 times over: deflating it again is quicker than
    // simulating the box for as long.
    const auto bytes = ReadAll(capture_);
    std::vector<uint8_t> content;
    QVERIFY(qir::test::InflateRaw({bytes.begin(), bytes.end()}, content));
    const size_t header = content.size() - dataBytes_;
    std::vector<uint8_t> large(content.begin(), content.end());
    for (int k = 1; k < 24; ++k) large.insert(large.end(), content.begin() + header, content.end());
    const auto z = qir::test::Deflated(large);
    const std::string path = dir_ / "large.qird";
    WritePart(path, {z.begin(), z.end()}, 0, z.size(), false);
    TFormView form;
    form.resize(1000, 700);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.OpenFile(QString::fromStdString(path));
    QListWidget* list = form.Form()->ListBoxText;
    int looks = 0, blank = 0;
    while (!Finished(form)) {
      QCoreApplication::processEvents();
      if (list->count() == 0 || Finished(form)) continue;
      ++looks;
      // As it is painted: the first row's text is ink near the top left.
      const QImage shown = list->viewport()->grab().toImage();
      bool ink = false;
      for (int y = 0; y < std::min(shown.height(), 16) && !ink; ++y)
        for (int x = 0; x < std::min(shown.width(), 60) && !ink; ++x)
          ink = qGray(shown.pixel(x, y)) < 128;
      blank += !ink;
    }
    QVERIFY2(looks >= 5, qPrintable(QString("%1 looks while reading").arg(looks)));
    QVERIFY2(blank == 0, qPrintable(QString("blank at %1 of %2 looks").arg(blank).arg(looks)));
  }
#endif

  // Opened without a saved size, the window fits its screen with its side
  // panel; its least size fits a 1024 x 768 screen with an 8-line
  // selection's statistics shown. Run again on a 1024 x 768 screen.
  void windowFitsASmallScreen() {
    QSettings("QIR", "qirview").remove("geometry");
#ifdef QIR_HAVE_SIM
    qir::sim::TDebugCapture c;
    c.lines = 8;
    c.ms = 5000;
    const std::string path = dir_ / "eight.qird";
    QVERIFY(qir::sim::WriteDebugCapture(path, c) > 0);
#else
    const std::string path = capture_;
#endif
    TFormView form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.OpenFile(QString::fromStdString(path));
    QVERIFY(QTest::qWaitFor([&] { return Finished(form); }, 20000));
    form.Form()->TraceView->Select(0, 8000, 0);
    QVERIFY(QTest::qWaitFor([&] { return form.Form()->LabelSelection->text().contains("min"); },
                            20000));
    QApplication::processEvents();
    const QSize least = form.minimumSizeHint().expandedTo(form.minimumSize());
    QVERIFY2(least.width() <= 1024 - 16 && least.height() <= 768 - 48,
             qPrintable(QString("least %1 x %2").arg(least.width()).arg(least.height())));
    const QRect screen = form.screen()->availableGeometry();
    if (screen.width() < 1024 || screen.height() < 768)
      QSKIP("the screen is smaller than 1024 x 768: run on one of that size");
    QVERIFY2(screen.contains(form.frameGeometry()),
             qPrintable(QString("window %1 x %2 on a screen of %3 x %4")
                            .arg(form.frameGeometry().width())
                            .arg(form.frameGeometry().height())
                            .arg(screen.width())
                            .arg(screen.height())));
    // The side panel whole within the window, none of it cut off.
    QWidget* panel = form.Form()->PanelSide;
    const QRect inWindow(panel->mapTo(&form, QPoint(0, 0)), panel->size());
    QVERIFY(form.rect().contains(inWindow));
    QVERIFY(panel->width() >= panel->minimumSizeHint().width());
  }

  void remembersFolderAndGeometry() {
    {
      auto form = Opened(capture_);
      QVERIFY(form);
      form->resize(1000, 650);
      form->close();
    }
    QSettings settings("QIR", "qirview");
    QCOMPARE(QDir(settings.value("lastFolder").toString()),
             QDir(QString::fromStdString(dir_.Path().string())));
    TFormView again;
    QCOMPARE(again.size(), QSize(1000, 650));
  }
};

QTEST_MAIN(ViewWindowTest)
#include "ViewWindowTest.moc"
