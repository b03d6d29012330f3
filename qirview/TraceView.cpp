#include "TraceView.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kLevelAxis = 64;  // pixels left of the plot for the level labels
constexpr int kOverview = 44;
constexpr int kAnnotations = 36;  // two rows of text
constexpr int kTimeAxis = 22;
constexpr int kGap = 4;
constexpr double kWheelStep = 0.8;  // one wheel notch in
constexpr double kKeyPan = 0.125;   // of the width

QColor TraceColor(int trace) {
  static const QColor kColors[] = {QColor(0, 90, 200),  QColor(200, 60, 0),   QColor(0, 140, 60),
                                   QColor(150, 0, 160), QColor(180, 130, 0),  QColor(0, 140, 150),
                                   QColor(120, 70, 20), QColor(100, 100, 100)};
  return trace < 0 ? QColor(90, 90, 90) : kColors[trace % 8];
}

// 1, 2 or 5 times a power of ten, at least `raw`.
double NiceStep(double raw) {
  const double p = std::pow(10.0, std::floor(std::log10(std::max(raw, 1e-9))));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

// The level a trace's axis reaches: its largest swing, with some room.
int LevelLimit(const qir::TDebugIndex& index, unsigned trace) {
  const qir::TTraceSummary& s = index.Summary(trace);
  const qir::TMinMax m = s.Range(0, s.Buckets());
  if (m.Empty()) return 64;
  return std::max({16, std::abs(int{m.min}), std::abs(int{m.max})}) * 11 / 10;
}

// One pixel-wide bar per column from its max down to its min, column c at
// pixel c: whole-pixel rectangles take the painter's fastest path.
template <class Y>
void DrawColumns(QPainter& p, const std::vector<qir::TMinMax>& cols, const Y& y,
                 const QColor& colour) {
  for (size_t x = 0; x < cols.size(); ++x) {
    if (cols[x].Empty()) continue;
    const int top = static_cast<int>(std::lround(y(cols[x].max)));
    const int bottom = static_cast<int>(std::lround(y(cols[x].min)));
    p.fillRect(static_cast<int>(x), top, 1, bottom - top + 1, colour);
  }
}

// The same bars for a trace, written into an image row by row: a column
// of a zoomed-out trace is often the rectangle's whole height, and painting
// thousands of tall one-pixel rectangles costs more than the redraw may.
// `image` is the caller's, kept between redraws: a new one each time costs
// page faults for every trace.
template <class Y>
void DrawBars(QPainter& p, const QRect& r, const std::vector<qir::TMinMax>& cols, const Y& y,
              const QColor& colour, const QColor& background, QImage& image) {
  if (image.size() != r.size()) image = QImage(r.size(), QImage::Format_RGB32);
  const int w = r.width(), h = r.height();
  std::vector<int> top(static_cast<size_t>(w), 1), span(static_cast<size_t>(w), -1);
  for (size_t c = 0; c < cols.size(); ++c) {
    const int x = static_cast<int>(c);
    if (cols[c].Empty() || x >= w) continue;
    const int t = static_cast<int>(std::lround(y(cols[c].max))) - r.top();
    const int b = static_cast<int>(std::lround(y(cols[c].min))) - r.top();
    top[static_cast<size_t>(x)] = t;
    span[static_cast<size_t>(x)] = b - t;
  }
  const QRgb ink = colour.rgb(), paper = background.rgb();
  const int* tops = top.data();
  const int* spans = span.data();
  // Every pixel written, ink or paper, without a branch: the loop vectorizes.
  for (int row = 0; row < h; ++row) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int x = 0; x < w; ++x)
      line[x] =
          static_cast<unsigned>(row - tops[x]) <= static_cast<unsigned>(spans[x]) ? ink : paper;
  }
  p.drawImage(r.topLeft(), image);
}

}  // namespace

TTraceView::TTraceView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(320, 200);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TTraceView::SetIndex(const qir::TDebugIndex* index) {
  index_ = index;
  cache_ = overviewCache_ = TColumnCache{};
  samples_.Reset(index);
  overviewPixmap_ = QPixmap();
  selection_.reset();
  fitting_ = true;
  IndexGrew();
}

void TTraceView::IndexGrew() {
  view_.total = overview_.total = index_ ? index_->Samples() : 0;
  view_.width = overview_.width = PlotWidth();
  overview_.Fit();
  if (fitting_) view_.Fit();
  else view_.Clamp();
  update();
}

int TTraceView::PlotLeft() const { return kLevelAxis; }
int TTraceView::PlotWidth() const { return std::max(1, width() - kLevelAxis - kGap); }
QRect TTraceView::OverviewRect() const { return QRect(PlotLeft(), kGap, PlotWidth(), kOverview); }
QRect TTraceView::AnnotationRect() const {
  return QRect(PlotLeft(), OverviewRect().bottom() + kGap, PlotWidth(), kAnnotations);
}
QRect TTraceView::AxisRect() const {
  return QRect(PlotLeft(), height() - kTimeAxis, PlotWidth(), kTimeAxis);
}

QRect TTraceView::TraceRect(unsigned trace) const {
  const unsigned n = index_ ? index_->Traces() : 1;
  const int top = AnnotationRect().bottom() + kGap;
  const int each = std::max(8, (AxisRect().top() - top) / static_cast<int>(n));
  return QRect(PlotLeft(), top + static_cast<int>(trace) * each, PlotWidth(), each - kGap);
}

unsigned TTraceView::TraceAt(int y) const {
  const unsigned n = index_ ? index_->Traces() : 1;
  for (unsigned t = 0; t < n; ++t)
    if (y <= TraceRect(t).bottom() + kGap) return t;
  return n - 1;
}

void TTraceView::Changed() {
  update();
  emit ViewChanged();
}

void TTraceView::ZoomAround(double factor, double x) {
  fitting_ = false;
  view_.ZoomAround(factor, x);
  Changed();
}

void TTraceView::Fit() {
  fitting_ = true;
  view_.Fit();
  Changed();
}

void TTraceView::SetView(double first, double perPixel) {
  fitting_ = false;
  view_.perPixel = perPixel;
  view_.Clamp();
  view_.first = first;
  view_.Clamp();
  Changed();
}

void TTraceView::ZoomToSelection() {
  if (!selection_) return;
  fitting_ = false;
  view_.Show(static_cast<double>(selection_->first), static_cast<double>(selection_->second));
  Changed();
}

void TTraceView::CenterOn(uint64_t sample, double samples) {
  fitting_ = false;
  view_.Show(static_cast<double>(sample) - samples / 2, static_cast<double>(sample) + samples / 2);
  Changed();
}

void TTraceView::SetNotice(const QString& text) {
  notice_ = text;
  update();
}

void TTraceView::SetSampleRate(double rate) {
  rate_ = rate;
  update();
}

void TTraceView::Select(uint64_t first, uint64_t end, unsigned trace) {
  // Whole groups of four, so statistics and exports cover exactly this: at
  // least one, both ends within the capture (whose samples are whole groups).
  const uint64_t total = index_ ? index_->Samples() : 0;
  first = std::min(first, total >= 4 ? total - 4 : 0) / 4 * 4;
  end = std::min(std::max(first + 4, (std::min(end, total) + 3) / 4 * 4), total);
  selection_.emplace(first, end);
  selectionTrace_ = trace;
  update();
  emit SelectionChanged();
}

// ---- Columns ---------------------------------------------------------------

void TTraceView::Refresh(TColumnCache& c, const qir::TViewport& v) const {
  const uint64_t samples = index_->Samples();
  std::vector<uint64_t> edges = v.ColumnEdges();
  // Past one sample a column the samples themselves are drawn: from the one
  // at the left edge to one past the right.
  if (edges.empty()) {
    const uint64_t from = static_cast<uint64_t>(std::max(0.0, v.first));
    edges = {from, from + static_cast<uint64_t>(std::ceil(v.perPixel * v.width)) + 2};
  }
  if (c.width == v.width && c.edges == edges && c.samples == samples &&
      !(c.columns.empty() && c.samplesShown.empty()) && !c.unreadable)
    return;
  c = TColumnCache{edges, samples, v.width, {}, {}, false};
  const unsigned traces = index_->Traces();
  const uint64_t unit = v.ColumnUnit();
  if (unit >= qir::TTraceSummary::kBucket) {
    for (unsigned t = 0; t < traces; ++t) c.columns.push_back(index_->Columns(t, edges));
    return;
  }
  // Zoomed in: the samples come from the pieces held around the view.
  const uint64_t first = edges.front(), need = edges.back() - first;
  c.unreadable = !samples_.Hold(first, need);
  if (unit > 0) c.columns = samples_.Columns(edges);
  else c.samplesShown = samples_.Samples(first, need);
}

// ---- Drawing ---------------------------------------------------------------

void TTraceView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().base());
  if (!index_ || !index_->HaveHeader() || index_->Samples() == 0) {
    p.drawText(
        rect(), Qt::AlignCenter,
        index_ ? tr("Reading the capture…") : tr("Open a debug file (.qird) or drop one here"));
    return;
  }
  DrawOverview(p);
  DrawTraces(p);
  DrawSelection(p);
  DrawAnnotations(p);
  DrawTimeAxis(p);
  DrawNotice(p);
}

// Over the top of the traces, on a pale band, wrapped to their width.
void TTraceView::DrawNotice(QPainter& p) {
  if (notice_.isEmpty()) return;
  const QRect top = TraceRect(0);
  const QRect text = QRect(top.left() + 8, top.top() + 4, top.width() - 16, height());
  const QRect need = p.fontMetrics().boundingRect(text, Qt::TextWordWrap, notice_);
  p.fillRect(need.adjusted(-6, -3, 6, 3), QColor(255, 244, 200));
  p.setPen(QColor(120, 60, 0));
  p.drawText(text, Qt::TextWordWrap, notice_);
}

void TTraceView::DrawOverview(QPainter& p) {
  const QRect r = OverviewRect();
  const uint64_t samples = index_->Samples();
  // The strip changes only as the index grows: drawn once per change.
  if (overviewPixmap_.size() != r.size() || overviewSamples_ != samples) {
    overviewPixmap_ = QPixmap(r.size());
    overviewPixmap_.fill(QColor(244, 246, 250));
    overviewSamples_ = samples;
    QPainter q(&overviewPixmap_);
    Refresh(overviewCache_, overview_);
    // One thin row per trace, so every line shows.
    const int rows = std::max<int>(1, static_cast<int>(overviewCache_.columns.size()));
    for (int t = 0; t < static_cast<int>(overviewCache_.columns.size()); ++t) {
      const double lim = LevelLimit(*index_, static_cast<unsigned>(t));
      const double half = r.height() / (2.0 * rows), mid = double(r.height()) * t / rows + half;
      DrawColumns(
          q, overviewCache_.columns[static_cast<size_t>(t)],
          [&](double v) { return mid - v / lim * half; }, TraceColor(t));
    }
  }
  p.drawPixmap(r.topLeft(), overviewPixmap_);
  // Where the main view is.
  const double a = overview_.XOf(view_.first), b = overview_.XOf(view_.SampleAt(view_.width));
  // An opaque edge: a translucent one is stroked as a filled path, a
  // millisecond or two at the whole width.
  p.setPen(QPen(QColor(90, 90, 96), 1));
  p.setBrush(QColor(0, 80, 255, 40));
  p.drawRect(QRectF(r.left() + a, r.top(), std::max(2.0, b - a), r.height() - 1));
  p.setBrush(Qt::NoBrush);
}

void TTraceView::DrawTraces(QPainter& p) {
  Refresh(cache_, view_);
  for (unsigned t = 0; t < index_->Traces(); ++t) DrawTrace(p, t, TraceRect(t));
  if (cache_.unreadable) {
    const QRect all = TraceRect(0).united(TraceRect(index_->Traces() - 1));
    p.setPen(palette().text().color());
    p.drawText(all, Qt::AlignCenter, tr("Cannot read the debug file again"));
  }
}

void TTraceView::DrawTrace(QPainter& p, unsigned t, const QRect& r) {
  const double lim = LevelLimit(*index_, t);
  const auto y = [&](double v) { return r.center().y() - v / lim * (r.height() / 2.0); };
  const QColor background(252, 252, 252);
  if (t < cache_.columns.size())
    DrawBars(p, r, cache_.columns[t], y, TraceColor(static_cast<int>(t)), background, bars_);
  else p.fillRect(r, background);
  p.setPen(QColor(225, 225, 225));
  p.drawLine(r.left(), static_cast<int>(y(0)), r.right(), static_cast<int>(y(0)));
  // The level axis: the line's name, zero and the top and bottom levels.
  p.setPen(palette().text().color());
  const int top = static_cast<int>(lim * 10 / 11);
  p.drawText(QRect(0, r.top(), kLevelAxis - 6, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral(" L%1").arg(index_->LineOfTrace(t) + 1));
  for (int v : {top, 0, -top})
    p.drawText(QRect(0, static_cast<int>(y(v)) - 8, kLevelAxis - 6, 16),
               Qt::AlignRight | Qt::AlignVCenter, QString::number(v));
  p.setPen(TraceColor(static_cast<int>(t)));
  p.save();
  p.setClipRect(r);
  if (t < cache_.samplesShown.size()) {
    const auto& s = cache_.samplesShown[t];
    QPolygonF line;
    for (size_t i = 0; i < s.size(); ++i)
      line << QPointF(r.left() + view_.XOf(static_cast<double>(cache_.edges[0] + i)), y(s[i]));
    p.drawPolyline(line);
    if (1 / view_.perPixel >= 6)
      for (const QPointF& pt : line) p.drawEllipse(pt, 2, 2);
  }
  p.restore();
}

void TTraceView::DrawSelection(QPainter& p) {
  if (!selection_) return;
  const double a = view_.XOf(static_cast<double>(selection_->first));
  const double b = view_.XOf(static_cast<double>(selection_->second));
  const QRect top = TraceRect(0), bottom = TraceRect(index_->Traces() - 1);
  const double l = std::max(a, -1.0), rr = std::min(b, static_cast<double>(PlotWidth()) + 1);
  if (rr < l) return;
  p.fillRect(QRectF(PlotLeft() + l, top.top(), std::max(1.0, rr - l), bottom.bottom() - top.top()),
             QColor(255, 200, 0, 60));
}

void TTraceView::DrawAnnotations(QPainter& p) {
  const QRect r = AnnotationRect();
  const QColor background(248, 248, 240);
  p.fillRect(r, background);
  const auto& notes = index_->Annotations();
  const double lastSample = view_.SampleAt(view_.width);
  // The notes are in file order: start at the first one in view.
  auto it = std::lower_bound(notes.begin(), notes.end(), view_.first,
                             [&](const qir::TAnnotation& a, double s) {
                               return static_cast<double>(index_->SampleOfWord(a.endWord)) < s;
                             });
  double textEnd[2] = {-1e9, -1e9};  // per row of text
  const QFontMetrics fm(font());
  // Ticks gathered per colour and one per column: a whole capture holds
  // thousands of notes.
  std::vector<QVector<QLineF>> ticks(9);
  // Texts go on top of the ticks, each over the row's background, so a tick
  // of a later note never runs through an earlier note's text.
  struct TText {
    QPointF at;
    QString text;
    int line;
    double width;
  };
  std::vector<TText> texts;
  const double rowHeight = r.height() / 2.0;
  int lastColumn = -1;
  for (; it != notes.end(); ++it) {
    const double s = static_cast<double>(index_->SampleOfWord(it->endWord));
    if (s > lastSample) break;
    const double x = r.left() + view_.XOf(s);
    const bool ownLine = it->line >= 0 && static_cast<unsigned>(it->line) < index_->Traces();
    auto& mine = ticks[ownLine ? static_cast<size_t>(it->line % 8) + 1 : 0];
    if (static_cast<int>(x) != lastColumn) {
      lastColumn = static_cast<int>(x);
      mine.append(QLineF(x, r.top(), x, r.bottom()));
      if (ownLine && index_->Traces() > 1) {
        const QRect tr = TraceRect(static_cast<unsigned>(it->line));
        mine.append(QLineF(x, tr.top(), x, tr.top() + 6));
      }
    }
    // The first row with room; a note with none shows as its tick alone.
    for (int row = 0; row < 2; ++row) {
      if (x <= textEnd[row] + 4) continue;
      QString text = QString::fromLatin1(it->text.c_str());
      const double width = fm.horizontalAdvance(text);
      texts.push_back({QPointF(x + 3, r.top() + (row + 1) * rowHeight - 4), std::move(text),
                       ownLine ? it->line : -1, width});
      textEnd[row] = x + 3 + width;
      break;
    }
  }
  for (size_t c = 0; c < ticks.size(); ++c) {
    p.setPen(TraceColor(static_cast<int>(c) - 1));
    p.drawLines(ticks[c]);
  }
  for (const TText& t : texts) {
    const double rowTop = t.at.y() + 4 - rowHeight;
    p.fillRect(QRectF(t.at.x() - 1, rowTop + 1, t.width + 3, rowHeight - 1), background);
    p.setPen(TraceColor(t.line));
    p.drawText(t.at, t.text);
  }
}

void TTraceView::DrawTimeAxis(QPainter& p) {
  const QRect r = AxisRect();
  const double rate = rate_;
  const double step = NiceStep(110 * view_.perPixel / rate);
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step))));
  p.setPen(palette().text().color());
  p.drawLine(r.topLeft(), r.topRight());
  const QFontMetrics metrics(font());
  // Half a column of slack: the view's right end is a product of doubles,
  // and a capture's last whole second would otherwise lose its label.
  const double last = view_.SampleAt(view_.width) + view_.perPixel / 2;
  for (double t = std::ceil(view_.first / rate / step) * step; t * rate <= last; t += step) {
    const double x = r.left() + view_.XOf(t * rate);
    p.drawLine(QPointF(x, r.top()), QPointF(x, r.top() + 4));
    const QString label = QString::number(t, 'f', decimals) + " s";
    // A label that would run past the edge goes left of its tick.
    const double w = metrics.horizontalAdvance(label);
    p.drawText(QPointF(x + 2 + w > width() ? x - 2 - w : x + 2, r.bottom() - 4), label);
  }
}

// ---- Input -----------------------------------------------------------------

void TTraceView::resizeEvent(QResizeEvent*) {
  if (index_) IndexGrew();
}

void TTraceView::wheelEvent(QWheelEvent* e) {
  const double notches = e->angleDelta().y() / 120.0;
  if (notches == 0 || !index_) return;
  ZoomAround(std::pow(kWheelStep, notches), e->position().x() - PlotLeft());
  e->accept();
}

void TTraceView::keyPressEvent(QKeyEvent* e) {
  if (!index_) return QWidget::keyPressEvent(e);
  const QPoint at = mapFromGlobal(QCursor::pos());
  const double x = rect().contains(at) ? at.x() - PlotLeft() : PlotWidth() / 2.0;
  switch (e->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: ZoomAround(kWheelStep * kWheelStep, x); break;
    case Qt::Key_Minus: ZoomAround(1 / (kWheelStep * kWheelStep), x); break;
    case Qt::Key_Left: fitting_ = false, view_.Pan(-PlotWidth() * kKeyPan), Changed(); break;
    case Qt::Key_Right: fitting_ = false, view_.Pan(PlotWidth() * kKeyPan), Changed(); break;
    case Qt::Key_Home: Fit(); break;
    case Qt::Key_Z: ZoomToSelection(); break;
    default: QWidget::keyPressEvent(e);
  }
}

void TTraceView::mousePressEvent(QMouseEvent* e) {
  if (!index_) return;
  const QPoint pos = e->position().toPoint();
  if (OverviewRect().contains(pos)) {
    drag_ = TDrag::Overview;
  } else if (e->button() == Qt::RightButton || (e->modifiers() & Qt::ShiftModifier)) {
    drag_ = TDrag::Select;
    dragSample_ = std::max(0.0, view_.SampleAt(pos.x() - PlotLeft()));
    selectionTrace_ = TraceAt(pos.y());
  } else {
    drag_ = TDrag::Pan;
    dragFrom_ = pos;
    dragSample_ = view_.first;
  }
  mouseMoveEvent(e);
}

void TTraceView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  switch (drag_) {
    case TDrag::Overview:
      fitting_ = false;
      view_.first = overview_.SampleAt(pos.x() - PlotLeft()) - view_.perPixel * view_.width / 2;
      view_.Clamp();
      Changed();
      break;
    case TDrag::Pan:
      fitting_ = false;
      view_.first = dragSample_ - (pos.x() - dragFrom_.x()) * view_.perPixel;
      view_.Clamp();
      Changed();
      break;
    case TDrag::Select: {
      const double at = std::max(0.0, view_.SampleAt(pos.x() - PlotLeft()));
      selection_.emplace(static_cast<uint64_t>(std::min(at, dragSample_)),
                         static_cast<uint64_t>(std::max(at, dragSample_)));
      update();
      break;
    }
    case TDrag::None: break;
  }
}

void TTraceView::mouseReleaseEvent(QMouseEvent* e) {
  if (drag_ == TDrag::Select && selection_)
    Select(selection_->first, selection_->second, selectionTrace_);
  drag_ = TDrag::None;
}
