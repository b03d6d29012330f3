// The terminal's log view: rows laid out on demand, kept while in view.
#include "LogView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <new>

#include "Windows1252.h"

namespace qir {

namespace {

// The space a text document leaves around its text.
constexpr qreal kMargin = 4;

const char kLogFull[] = "Out of memory: nothing more is kept until the log is cleared.";
const char kCopyFailed[] = "Out of memory: the selection was not copied.";

// Windows-1252 characters of the bytes, carriage returns left out (the log
// has them only before line feeds).
void AppendShown(QString& text, const TTerminalLog& log, size_t from, size_t to) {
  for (size_t at = from; at < to; ++at) {
    const char c = log.At(at);
    if (c != '\r') text.append(QChar(Windows1252Char(static_cast<uint8_t>(c))));
  }
}

}  // namespace

TLogView::TLogView(QWidget* parent) : QAbstractScrollArea(parent) {
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  setFocusPolicy(Qt::StrongFocus);
  verticalScrollBar()->setSingleStep(1);
  UpdateScrollRange();
}

TLogView::~TLogView() = default;

void TLogView::SetLog(const TTerminalLog* log) {
  log_ = log;
  LogCleared();
}

void TLogView::LogChanged() {
  if (log_ && log_->OutOfMemory() && notice_.isEmpty()) notice_ = QString::fromLatin1(kLogFull);
  UpdateScrollRange();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  viewport()->update();
  emit textChanged();
}

void TLogView::LogCleared() {
  DropLayouts();
  anchor_ = caret_ = 0;
  selecting_ = false;
  notice_.clear();
  UpdateScrollRange();
  verticalScrollBar()->setValue(0);
  viewport()->update();
  emit textChanged();
}

int TLogView::RowCount() const { return log_ ? static_cast<int>(log_->Rows()) : 0; }

QString TLogView::RowText(int row) const {
  QString text;
  if (!log_ || row < 0 || static_cast<size_t>(row) >= log_->Rows()) return text;
  const TTerminalLog::TRow r = log_->Row(static_cast<size_t>(row));
  AppendShown(text, *log_, r.begin, r.end);
  return text;
}

QString TLogView::toPlainText() const {
  QString text;
  if (!log_) return text;
  TTerminalLog::TRow row = log_->RowFrom(0);
  for (size_t i = 0; i < log_->Rows(); ++i, row = log_->RowFrom(row.next)) {
    if (i > 0) text.append(QLatin1Char('\n'));
    AppendShown(text, *log_, row.begin, row.end);
  }
  return text;
}

QString TLogView::SelectedText() const {
  QString text;
  if (!log_ || !HasSelection()) return text;
  const size_t from = std::min(anchor_, caret_),
               to = std::min(std::max(anchor_, caret_), log_->Size());
  text.reserve(static_cast<qsizetype>(to - from));
  AppendShown(text, *log_, from, to);
  return text;
}

void TLogView::Select(size_t from, size_t to) {
  anchor_ = from;
  caret_ = to;
  viewport()->update();
}

void TLogView::SelectAll() {
  if (log_) Select(0, log_->Size());
}

// A selection of a whole long log can be more than the memory left.
void TLogView::Copy() {
  if (!HasSelection()) return;
  try {
    QGuiApplication::clipboard()->setText(SelectedText());
  } catch (const std::bad_alloc&) {
    ShowNotice(QString::fromLatin1(kCopyFailed));
  }
}

void TLogView::ShowNotice(const QString& text) {
  notice_ = text;
  viewport()->update();
}

qreal TLogView::WrapWidth() const { return std::max<qreal>(1, viewport()->width() - 2 * kMargin); }

// A row's characters are final once it has its line break or kRowLimit of
// them; until then it was the log's last row when laid out, and text added
// since may have gone on it (so the view's first paint, of the empty log,
// must not stand for the box's first line).
TLogView::TLaidOut& TLogView::LaidOut(size_t index) {
  auto found = layouts_.find(index);
  if (found != layouts_.end()) {
    TLaidOut& kept = found->second;
    bool same =
        kept.row.next > kept.row.end || kept.row.end - kept.row.begin == TTerminalLog::kRowLimit;
    if (!same) {
      const TTerminalLog::TRow now = log_->Row(index);
      same = now.end == kept.row.end;
      if (same) kept.row = now;
    }
    if (same) {
      kept.used = true;
      return kept;
    }
  }
  TLaidOut& laidOut = layouts_[index];
  laidOut.row = log_->Row(index);
  QString text;
  text.reserve(static_cast<qsizetype>(laidOut.row.end - laidOut.row.begin));
  AppendShown(text, *log_, laidOut.row.begin, laidOut.row.end);
  laidOut.layout = std::make_unique<QTextLayout>(text, font(), viewport());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  laidOut.layout->setTextOption(option);
  laidOut.layout->setCacheEnabled(true);
  qreal height = 0;
  laidOut.layout->beginLayout();
  for (QTextLine line = laidOut.layout->createLine(); line.isValid();
       line = laidOut.layout->createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(WrapWidth());
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  laidOut.layout->endLayout();
  laidOut.height = height;
  laidOut.used = true;
  return laidOut;
}

void TLogView::DropUnusedLayouts() {
  for (auto it = layouts_.begin(); it != layouts_.end();) {
    if (!it->second.used) {
      it = layouts_.erase(it);
    } else {
      it->second.used = false;
      ++it;
    }
  }
}

void TLogView::DropLayouts() { layouts_.clear(); }

qreal TLogView::NoticeHeight() const {
  return notice_.isEmpty() ? 0 : fontMetrics().height() + 2 * kMargin;
}

// The top of the first line that starts within the view.
qreal TLogView::FirstWholeLineTop(const std::vector<TPlaced>& placed) {
  for (const TPlaced& p : placed) {
    const QTextLayout& layout = *p.laidOut->layout;
    for (int i = 0; i < layout.lineCount(); ++i) {
      const qreal top = p.y + layout.lineAt(i).y();
      if (top >= 0) return top;
    }
  }
  return 0;
}

// At the scroll bar's end the last row sits at the bottom; elsewhere the
// scroll bar's value is the top row.
std::vector<TLogView::TPlaced> TLogView::Placement() {
  std::vector<TPlaced> placed;
  if (!log_) return placed;
  const size_t rows = log_->Rows();
  const qreal height = viewport()->height();
  const QScrollBar* bar = verticalScrollBar();
  if (bar->value() >= bar->maximum()) {
    qreal y = height - kMargin - NoticeHeight();
    for (size_t i = rows; i-- > 0 && y > 0;) {
      TLaidOut& laidOut = LaidOut(i);
      y -= laidOut.height;
      placed.push_back({i, &laidOut, y});
    }
    std::reverse(placed.begin(), placed.end());
    if (!placed.empty() && placed.front().index == 0 && placed.front().y > kMargin) {
      const qreal shift = placed.front().y - kMargin;
      for (TPlaced& p : placed) p.y -= shift;
    } else if (!placed.empty()) {
      // Scrolled, the top line starts at the top edge, as in a text
      // document's view, which leaves less than a line free at the bottom.
      const qreal shift = FirstWholeLineTop(placed);
      for (TPlaced& p : placed) p.y -= shift;
    }
  } else {
    qreal y = bar->value() == 0 ? kMargin : 0;
    for (size_t i = static_cast<size_t>(bar->value()); i < rows && y < height; ++i) {
      TLaidOut& laidOut = LaidOut(i);
      placed.push_back({i, &laidOut, y});
      y += laidOut.height;
    }
  }
  return placed;
}

// The range ends where the last rows fill the view.
void TLogView::UpdateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  if (!log_) {
    bar->setRange(0, 0);
    return;
  }
  const size_t rows = log_->Rows();
  qreal room = viewport()->height() - 2 * kMargin - NoticeHeight();
  size_t fit = 0;
  for (size_t i = rows; i-- > 0;) {
    room -= LaidOut(i).height;
    if (room < 0) break;
    ++fit;
  }
  fit = std::max<size_t>(fit, 1);
  bar->setPageStep(static_cast<int>(fit));
  // Beyond the scroll bar's reach (two thousand million rows) only the end
  // is in view.
  bar->setRange(0, static_cast<int>(std::min<size_t>(rows - std::min(fit, rows), INT_MAX)));
  DropUnusedLayouts();
}

void TLogView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QPalette::ColorGroup group = !isEnabled()       ? QPalette::Disabled
                                     : isActiveWindow() ? QPalette::Active
                                                        : QPalette::Inactive;
  painter.setPen(palette().color(group, QPalette::Text));
  const size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  QTextCharFormat selected;
  selected.setBackground(palette().brush(group, QPalette::Highlight));
  selected.setForeground(palette().brush(group, QPalette::HighlightedText));
  for (const TPlaced& p : Placement()) {
    const TTerminalLog::TRow& row = p.laidOut->row;
    QList<QTextLayout::FormatRange> selections;
    const size_t start = std::max(from, row.begin), end = std::min(to, row.end);
    if (start < end)
      selections.append(
          {static_cast<int>(start - row.begin), static_cast<int>(end - start), selected});
    p.laidOut->layout->draw(&painter, QPointF(kMargin, p.y), selections);
  }
  DropUnusedLayouts();
  DrawNotice(painter);
}

void TLogView::DrawNotice(QPainter& painter) {
  if (notice_.isEmpty()) return;
  const QRectF band(0, viewport()->height() - NoticeHeight(), viewport()->width(), NoticeHeight());
  painter.fillRect(band, palette().brush(QPalette::ToolTipBase));
  painter.setPen(palette().color(QPalette::ToolTipText));
  painter.drawText(band.adjusted(kMargin, 0, -kMargin, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   notice_);
}

void TLogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const QScrollBar* bar = verticalScrollBar();
  const bool atEnd = bar->value() >= bar->maximum();
  DropLayouts();
  UpdateScrollRange();
  if (atEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TLogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    DropLayouts();
    UpdateScrollRange();
  }
}

int TLogView::RowAt(QPoint point) {
  for (const TPlaced& p : Placement())
    if (point.y() >= p.y && point.y() < p.y + p.laidOut->height) return static_cast<int>(p.index);
  return -1;
}

// Above the first row drawn is its start, below the last its end.
size_t TLogView::OffsetAt(QPoint point) {
  const std::vector<TPlaced> placed = Placement();
  if (placed.empty()) return 0;
  if (point.y() < placed.front().y) return placed.front().laidOut->row.begin;
  for (const TPlaced& p : placed) {
    if (point.y() >= p.y + p.laidOut->height) continue;
    const QTextLayout& layout = *p.laidOut->layout;
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine line = layout.lineAt(i);
      if (point.y() < p.y + line.y() + line.height() || i + 1 == layout.lineCount())
        return p.laidOut->row.begin + static_cast<size_t>(line.xToCursor(point.x() - kMargin));
    }
  }
  return placed.back().laidOut->row.end;
}

void TLogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const size_t at = OffsetAt(event->position().toPoint());
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
  caret_ = at;
  selecting_ = true;
  viewport()->update();
}

// Dragging past the top or bottom edge scrolls a row at a time.
void TLogView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return QAbstractScrollArea::mouseMoveEvent(event);
  const QPoint at = event->position().toPoint();
  if (at.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (at.y() >= viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  caret_ = OffsetAt(at);
  viewport()->update();
}

// A double click selects the word under it: the run of characters between
// blanks and line ends.
void TLogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !log_)
    return QAbstractScrollArea::mouseDoubleClickEvent(event);
  const size_t at = OffsetAt(event->position().toPoint());
  auto inWord = [this](size_t offset) {
    const char c = log_->At(offset);
    return c != ' ' && c != '\t' && c != '\r' && c != '\n';
  };
  size_t from = at, to = at;
  while (from > 0 && inWord(from - 1)) --from;
  while (to < log_->Size() && inWord(to)) ++to;
  selecting_ = false;
  Select(from, to);
}

void TLogView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  selecting_ = false;
}

void TLogView::keyPressEvent(QKeyEvent* event) {
  QScrollBar* bar = verticalScrollBar();
  if (event->matches(QKeySequence::Copy)) Copy();
  else if (event->matches(QKeySequence::SelectAll)) SelectAll();
  else if (event->matches(QKeySequence::MoveToStartOfDocument)) bar->setValue(bar->minimum());
  else if (event->matches(QKeySequence::MoveToEndOfDocument)) bar->setValue(bar->maximum());
  else return QAbstractScrollArea::keyPressEvent(event);
  event->accept();
}

void TLogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("&Copy"), QKeySequence::Copy, this, &TLogView::Copy);
  copy->setEnabled(HasSelection());
  menu.addSeparator();
  QAction* all =
      menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &TLogView::SelectAll);
  all->setEnabled(log_ && !log_->Empty());
  menu.exec(event->globalPos());
}

}  // namespace qir
