// The terminal's log view over a store of its own: what it draws, selecting
// with the mouse and copying, rows that wrap, a log that ran out of memory.
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QtTest>
#include <memory>

#include "LogView.h"
#include "UnitTerminal.h"
#include "UnitTerminalLog.h"
#include "qir/test/DrawnRows.h"

using qir::TLogView;
using qir::TTerminalLog;

namespace {

int chunksLeft = 0;
std::unique_ptr<char[]> ScarceChunk() {
  if (chunksLeft == 0) return nullptr;
  --chunksLeft;
  return TTerminalLog::NewChunk();
}

}  // namespace

class TestLogView : public QObject {
  Q_OBJECT

  std::unique_ptr<TTerminalLog> log_;
  std::unique_ptr<TLogView> view_;

  void Show(const std::string& text, TTerminalLog::TChunkSource source = TTerminalLog::NewChunk) {
    log_ = std::make_unique<TTerminalLog>(source);
    view_ = std::make_unique<TLogView>();
    view_->resize(300, 200);
    view_->SetLog(log_.get());
    log_->Append(text);
    view_->LogChanged();
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
  }

  // The height of the middle of a row's first line in the viewport.
  int RowY(int row) {
    for (int y = 0; y < view_->viewport()->height(); ++y)
      if (view_->RowAt(QPoint(4, y)) == row) return y + view_->fontMetrics().height() / 2;
    return -1;
  }

 private slots:
  void cleanup() {
    if (view_) view_->SetLog(nullptr);
    view_.reset();
    log_.reset();
  }

  // The view's pixels after each addition, in its own font and in the
  // terminal window's: text that goes on a row the view drew empty or
  // shorter shows too, and so does every row after it.
  void drawnRowsShowTheLog_data() {
    QTest::addColumn<bool>("terminalFont");
    QTest::newRow("the view's own font") << false;
    QTest::newRow("the terminal window's font") << true;
  }
  void drawnRowsShowTheLog() {
    QFETCH(bool, terminalFont);
    Show("");
    if (terminalFont) view_->setFont(qir::TFormTerminal().Memo1->font());
    QCOMPARE(qir::test::DrawnRowsDiffer(*view_), QString());
    for (const char* added : {"QIRCallerID Version:QIR-4L 1.20\r\n", "QIR-4L\r\nL1C1234", "567890@",
                              "\r\n", "@ Wx\r\nlast"}) {
      log_->Append(added);
      view_->LogChanged();
      QCOMPARE(qir::test::DrawnRowsDiffer(*view_), QString());
    }
    QCOMPARE(view_->RowCount(), 5);
  }

  void dragSelectsAndCtrlCCopies() {
    Show("first line\r\nsecond line\r\nthird\r\n");
    QWidget* port = view_->viewport();
    const int y0 = RowY(0), y1 = RowY(1);
    QVERIFY(y0 >= 0 && y1 > y0);
    QTest::mousePress(port, Qt::LeftButton, {}, QPoint(1, y0));
    QTest::mouseMove(port, QPoint(port->width() - 2, y1));
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(port->width() - 2, y1));
    QCOMPARE(view_->SelectedText(), QString("first line\nsecond line"));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view_.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("first line\nsecond line"));

    QTest::keyClick(view_.get(), Qt::Key_A, Qt::ControlModifier);
    view_->Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("first line\nsecond line\nthird\n"));
    QTest::mouseDClick(port, Qt::LeftButton, {}, QPoint(port->width() - 2, y1));
    QCOMPARE(view_->SelectedText(), QString("line"));
    // Emptying the log takes the selection with it.
    log_->Clear();
    view_->LogCleared();
    QVERIFY(!view_->HasSelection());
  }

  // A row wider than the view wraps: its lines are all that row's, and the
  // row after it starts below them.
  void longRowsWrap() {
    std::string words;
    while (words.size() < 300) words += "word ";
    Show(words + "\r\nnext");
    QCOMPARE(view_->RowCount(), 2);
    view_->verticalScrollBar()->setValue(0);
    const int y0 = RowY(0), y1 = RowY(1);
    QVERIFY(y0 >= 0);
    QVERIFY(y1 - y0 > 3 * view_->fontMetrics().height());
    QCOMPARE(view_->RowAt(QPoint(4, y1 - view_->fontMetrics().height())), 0);
  }

  // Out of memory: the log keeps what fit, the view says so over the end,
  // and emptying the log takes the message away.
  void outOfMemoryIsShown() {
    chunksLeft = 1;
    Show("", ScarceChunk);
    const std::string line = "L1C1234567890@\r\n";
    while (log_->Append(line)) {
    }
    view_->LogChanged();
    QVERIFY(!view_->Notice().isEmpty());
    const QImage shot = view_->viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(2, shot.height() - 2), view_->palette().color(QPalette::ToolTipBase));
    QCOMPARE(log_->Size(), TTerminalLog::kChunkSize);
    log_->Clear();
    view_->LogCleared();
    QVERIFY(view_->Notice().isEmpty());
  }
};

QTEST_MAIN(TestLogView)
#include "LogViewTest.moc"
