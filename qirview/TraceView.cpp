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
constexpr int kDecoderRow = 15;     // the decoders' events under a trace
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
              const QColor& colour, const QColor& background, const QColor& zero, QImage& image) {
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
  // The zero line is paper too, under the ink: drawn over it, it would cut
  // the trace where it crosses.
  const int zeroRow = static_cast<int>(std::lround(y(0))) - r.top();
  const QRgb ink = colour.rgb();
  // Each column reaches the one before it, so at a few samples a column the
  // trace reads as a line, not as dots and bars.
  for (int x = w - 1; x > 0; --x) {
    const size_t c = static_cast<size_t>(x);
    if (span[c] < 0 || span[c - 1] < 0) continue;
    const int before = top[c - 1], beforeEnd = top[c - 1] + span[c - 1];
    if (top[c] > beforeEnd) span[c] += top[c] - beforeEnd, top[c] = beforeEnd;
    else if (top[c] + span[c] < before) span[c] = before - top[c];
  }
  const int* tops = top.data();
  const int* spans = span.data();
  // Every pixel written, ink or paper, without a branch: the loop vectorizes.
  for (int row = 0; row < h; ++row) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
    const QRgb paper = row == zeroRow ? zero.rgb() : background.rgb();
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
  setMouseTracking(true);
}

QString TTraceView::LevelUnit() { return tr("counts"); }

void TTraceView::SetIndex(const qir::TDebugIndex* index) {
  index_ = index;
  cache_ = overviewCache_ = TColumnCache{};
  samples_.Reset(index);
  overviewPixmap_ = QPixmap();
  selection_.reset();
  fitting_ = true;
  shown_.clear();
  cursors_[0] = cursors_[1] = TCursor{};
  IndexGrew();
}

void TTraceView::IndexGrew() {
  view_.total = overview_.total = index_ ? index_->Samples() : 0;
  view_.width = overview_.width = PlotWidth();
  overview_.Fit();
  if (fitting_) view_.Fit();
  else view_.Clamp();
  if (shown_.empty() && index_ && index_->HaveHeader())
    for (unsigned t = 0; t < index_->Traces(); ++t) shown_.push_back(t);
  update();
}

void TTraceView::SetShownTraces(const std::vector<unsigned>& traces) {
  shown_.clear();
  for (unsigned t : traces)
    if (index_ && t < index_->Traces() &&
        std::find(shown_.begin(), shown_.end(), t) == shown_.end())
      shown_.push_back(t);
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
  const QRect slot = SlotRect(trace);
  return decoded_ && !slot.isNull() ? slot.adjusted(0, 0, 0, -kDecoderRow - 1) : slot;
}

QRect TTraceView::DecoderRect(unsigned trace) const {
  const QRect slot = SlotRect(trace);
  if (!decoded_ || slot.isNull()) return QRect();
  return QRect(slot.left(), slot.bottom() - kDecoderRow + 1, slot.width(), kDecoderRow);
}

std::optional<unsigned> TTraceView::TraceOfLine(unsigned line) const {
  if (!index_ || !index_->HaveHeader()) return std::nullopt;
  for (unsigned t = 0; t < index_->Traces(); ++t)
    if (index_->LineOfTrace(t) == line) return t;
  return std::nullopt;
}

void TTraceView::SetDecoded(std::shared_ptr<const TDecoded> decoded) {
  decoded_ = std::move(decoded);
  update();
}

QRect TTraceView::SlotRect(unsigned trace) const {
  const auto at = std::find(shown_.begin(), shown_.end(), trace);
  if (at == shown_.end()) return QRect();
  const int n = static_cast<int>(shown_.size());
  const int slot = static_cast<int>(at - shown_.begin());
  const int top = AnnotationRect().bottom() + kGap;
  const int each = std::max(8, (AxisRect().top() - top) / n);
  return QRect(PlotLeft(), top + slot * each, PlotWidth(), each - kGap);
}

unsigned TTraceView::TraceAt(int y) const {
  for (unsigned t : shown_)
    if (y <= SlotRect(t).bottom() + kGap) return t;
  return shown_.empty() ? 0 : shown_.back();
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
  DrawDecoded(p);
  DrawSelection(p);
  DrawAnnotations(p);
  DrawTimeAxis(p);
  DrawCursors(p);
  DrawPointer(p);
  DrawNotice(p);
}

// Over the top of the traces, on a pale band, wrapped to their width.
void TTraceView::DrawNotice(QPainter& p) {
  if (notice_.isEmpty()) return;
  const QRect top = shown_.empty() ? AnnotationRect().translated(0, kAnnotations + kGap)
                                   : TraceRect(shown_.front());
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
  for (unsigned t : shown_) DrawTrace(p, t, TraceRect(t));
  if (cache_.unreadable && !shown_.empty()) {
    const QRect all = TraceRect(shown_.front()).united(TraceRect(shown_.back()));
    p.setPen(palette().text().color());
    p.drawText(all, Qt::AlignCenter, tr("Cannot read the debug file again"));
  }
}

void TTraceView::DrawTrace(QPainter& p, unsigned t, const QRect& r) {
  const double lim = LevelLimit(*index_, t);
  const auto y = [&](double v) { return r.center().y() - v / lim * (r.height() / 2.0); };
  const QColor background(252, 252, 252), zero(225, 225, 225);
  if (t < cache_.columns.size()) {
    DrawBars(p, r, cache_.columns[t], y, TraceColor(static_cast<int>(t)), background, zero, bars_);
  } else {
    p.fillRect(r, background);
    p.setPen(zero);
    const int z = static_cast<int>(std::lround(y(0)));
    p.drawLine(r.left(), z, r.right(), z);
  }
  // The level axis: the line's name, zero and the top and bottom levels.
  p.setPen(palette().text().color());
  const int top = static_cast<int>(lim * 10 / 11);
  p.drawText(QRect(0, r.top(), kLevelAxis - 6, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral(" L%1").arg(index_->LineOfTrace(t) + 1));
  // The unit under the name, where the trace has room for it between the
  // level labels.
  if (r.height() >= 56) {
    QFont small = p.font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    p.save();
    p.setFont(small);
    p.setPen(palette().placeholderText().color());
    p.drawText(QRect(0, r.center().y() + 6, kLevelAxis - 6, 16), Qt::AlignLeft | Qt::AlignTop,
               " " + LevelUnit());
    p.restore();
  }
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
  if (shown_.empty()) return;
  const QRect top = TraceRect(shown_.front()), bottom = TraceRect(shown_.back());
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
      const QRect tr = ownLine ? TraceRect(static_cast<unsigned>(it->line)) : QRect();
      if (ownLine && index_->Traces() > 1 && !tr.isNull()) {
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
  const auto pointerTag = PointerTimeTag();
  // Half a column of slack: the view's right end is a product of doubles,
  // and a capture's last whole second would otherwise lose its label.
  const double last = view_.SampleAt(view_.width) + view_.perPixel / 2;
  for (double t = std::ceil(view_.first / rate / step) * step; t * rate <= last; t += step) {
    const double x = r.left() + view_.XOf(t * rate);
    p.drawLine(QPointF(x, r.top()), QPointF(x, r.top() + 4));
    const QString label = QString::number(t, 'f', decimals) + " s";
    // A label that would run past the edge goes left of its tick.
    const double w = metrics.horizontalAdvance(label);
    const double left = x + 2 + w > width() ? x - 2 - w : x + 2;
    // The pointer's time stands over the labels; one half under it is not drawn.
    if (pointerTag && QRectF(left, r.top(), w, r.height()).intersects(pointerTag->first)) continue;
    p.drawText(QPointF(left, r.bottom() - 4), label);
  }
}

// ---- The decoders' row -----------------------------------------------------

// Each event as a box over the samples it was heard in, green where a box
// report agrees, red where it is part of a finding; its key or number in it
// where there is room. A report with no burst is a red mark.
void TTraceView::DrawDecoded(QPainter& p) {
  if (!decoded_) return;
  const double lastSample = view_.SampleAt(view_.width);
  const QFontMetrics fm(font());
  for (unsigned t : shown_) {
    const QRect r = DecoderRect(t);
    p.fillRect(r, QColor(242, 242, 248));
    p.save();
    p.setClipRect(r);
    double textEnd = -1e9;
    const unsigned line = index_->LineOfTrace(t);
    const auto& events = decoded_->events;
    // The events are by line, then time.
    auto it = std::lower_bound(events.begin(), events.end(), line,
                               [](const qir::TLineEvent& e, unsigned l) { return e.line < l; });
    for (; it != events.end() && it->line == line; ++it) {
      if (double(it->first) > lastSample) break;
      if (double(it->last + 1) < view_.first) continue;
      const size_t k = static_cast<size_t>(it - events.begin());
      const double a = std::max(-1.0, view_.XOf(double(it->first)));
      const double b = std::min(double(PlotWidth()) + 1, view_.XOf(double(it->last + 1)));
      const QRectF box(r.left() + a, r.top() + 1, std::max(2.0, b - a), r.height() - 2);
      const TEventStanding standing = decoded_->standing[k];
      const QColor edge = standing == TEventStanding::Agrees    ? QColor(0, 130, 40)
                          : standing == TEventStanding::Finding ? QColor(200, 0, 0)
                                                                : QColor(70, 80, 140);
      const QColor fill = standing == TEventStanding::Agrees    ? QColor(215, 240, 215)
                          : standing == TEventStanding::Finding ? QColor(255, 215, 215)
                                                                : QColor(222, 226, 245);
      p.fillRect(box, fill);
      p.setPen(edge);
      p.drawRect(box.adjusted(0, 0, -1, -1));
      QString text =
          it->kind == qir::TLineEventKind::DtmfDigit
              ? QString::fromStdString(it->text)
              : (it->text.empty() ? QStringLiteral("FSK") : QString::fromStdString(it->text));
      if (it->kind == qir::TLineEventKind::FskMessage && !it->checksumOk)
        text += tr(" bad checksum");
      if (standing == TEventStanding::Finding && !decoded_->reportOf[k].empty() &&
          decoded_->reportOf[k] != it->text && it->kind == qir::TLineEventKind::FskMessage)
        text += tr(" (box: %1)").arg(QString::fromStdString(decoded_->reportOf[k]));
      const double x = std::max(box.left() + 2, double(r.left()) + 1);
      if (x <= textEnd + 3) continue;
      const double w = fm.horizontalAdvance(text);
      p.drawText(QPointF(x, r.bottom() - 3), text);
      textEnd = x + w;
    }
    for (const qir::TFinding& f : decoded_->findings.findings) {
      if (f.burst || f.line != line) continue;
      const double x = r.left() + view_.XOf(double(f.first));
      if (x < r.left() - 20 || x > r.right()) continue;
      p.setPen(QPen(QColor(200, 0, 0), 2));
      p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
      p.drawText(QPointF(x + 3, r.bottom() - 3), tr("no signal"));
    }
    p.restore();
  }
}

// ---- Readouts and cursors -------------------------------------------------

QString TTraceView::TimeText(double sample) const {
  return QString::number(sample / rate_, 'f', 6) + " s";
}

uint64_t TTraceView::SampleOfX(double x) const {
  const uint64_t total = index_ ? index_->Samples() : 0;
  if (total == 0) return 0;
  // Past one sample a column the nearest sample drawn, else the column's first.
  const double at =
      view_.perPixel < 1 ? std::round(view_.SampleAt(x)) : std::floor(view_.SampleAt(x));
  return std::min(static_cast<uint64_t>(std::max(0.0, at)), total - 1);
}

TTraceView::TLevel TTraceView::LevelAt(unsigned trace, double x) const {
  if (!index_ || cache_.edges.empty()) return {};
  if (trace < cache_.samplesShown.size()) {
    const auto& s = cache_.samplesShown[trace];
    const uint64_t at = SampleOfX(x);
    if (at < cache_.edges[0] || at - cache_.edges[0] >= s.size()) return {};
    const int v = s[static_cast<size_t>(at - cache_.edges[0])];
    return {v, v, true};
  }
  if (trace >= cache_.columns.size() || x < 0) return {};
  const auto& cols = cache_.columns[trace];
  const size_t c = static_cast<size_t>(x);
  if (c >= cols.size() || cols[c].Empty()) return {};
  return {cols[c].min, cols[c].max, true};
}

void TTraceView::SetCursor(int which, uint64_t sample) {
  if (!index_ || index_->Samples() == 0) return;
  TCursor& c = cursors_[which];
  c.sample = std::min(sample, index_->Samples() - 1);
  c.levels.assign(index_->Traces(), std::nullopt);
  if (const auto read = index_->ReadSamples(*c.sample, 1))
    for (size_t t = 0; t < read->size() && t < c.levels.size(); ++t)
      if (!(*read)[t].empty()) c.levels[t] = (*read)[t][0];
  update();
  emit CursorsChanged();
}

void TTraceView::ClearCursors() {
  cursors_[0] = cursors_[1] = TCursor{};
  update();
  emit CursorsChanged();
}

std::optional<int> TTraceView::CursorLevel(int which, unsigned trace) const {
  const TCursor& c = cursors_[which];
  return trace < c.levels.size() ? c.levels[trace] : std::nullopt;
}

std::optional<int> TTraceView::CursorNear(double x) const {
  std::optional<int> best;
  double nearest = 4;  // pixels
  for (int k = 0; k < 2; ++k) {
    if (!cursors_[k].sample) continue;
    // A cursor stands where its sample is drawn.
    const double d = std::abs(view_.XOf(static_cast<double>(*cursors_[k].sample)) - x);
    if (d <= nearest) nearest = d, best = k;
  }
  return best;
}

namespace {
const QColor kCursorColour[2] = {QColor(200, 0, 90), QColor(0, 120, 200)};
}

void TTraceView::DrawCursors(QPainter& p) {
  if (shown_.empty()) return;
  const QRect top = TraceRect(shown_.front()), bottom = TraceRect(shown_.back());
  for (int k = 0; k < 2; ++k) {
    if (!cursors_[k].sample) continue;
    const double x = view_.XOf(static_cast<double>(*cursors_[k].sample));
    if (x < 0 || x > PlotWidth()) continue;
    const int px = PlotLeft() + static_cast<int>(x);
    p.setPen(QPen(kCursorColour[k], 1, Qt::DashLine));
    p.drawLine(px, top.top(), px, bottom.bottom());
    p.setPen(kCursorColour[k]);
    p.drawText(QPoint(px + 3, top.top() + 12), k == 0 ? "A" : "B");
  }
}

namespace {

// A readout beside the pointer at `px`, on its left where the right has no room.
QRect TagBox(const QFontMetrics& fm, const QString& text, int px, int y, int h, int width) {
  const int w = fm.horizontalAdvance(text) + 6;
  return QRect(px + 4 + w > width ? px - 4 - w : px + 4, y, w, h);
}

}  // namespace

// A thin line at the pointer, its time on the axis and each line's level
// beside it.
void TTraceView::DrawPointer(QPainter& p) {
  if (!pointerX_ || shown_.empty() || drag_ == TDrag::Pan) return;
  const double x = *pointerX_;
  const int px = PlotLeft() + static_cast<int>(x);
  const QRect top = TraceRect(shown_.front()), bottom = TraceRect(shown_.back());
  p.setPen(QColor(120, 120, 120));
  p.drawLine(px, top.top(), px, bottom.bottom());
  const QFontMetrics fm(font());
  const auto draw = [&](const QRect& box, const QString& text, const QColor& ink) {
    p.fillRect(box, QColor(255, 255, 255));
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter, text);
  };
  const auto tag = [&](const QString& text, int y, int h, const QColor& ink) {
    draw(TagBox(fm, text, px, y, h, width()), text, ink);
  };
  for (unsigned t : shown_) {
    const TLevel l = LevelAt(t, x);
    if (!l.known) continue;
    tag(l.min == l.max ? QString::number(l.min) : QStringLiteral("%1…%2").arg(l.min).arg(l.max),
        TraceRect(t).top() + 2, fm.height(), TraceColor(static_cast<int>(t)));
  }
  // Over the axis's own labels, which it would otherwise run into.
  if (const auto time = PointerTimeTag()) draw(time->first, time->second, palette().text().color());
}

std::optional<std::pair<QRect, QString>> TTraceView::PointerTimeTag() const {
  if (!pointerX_ || shown_.empty() || drag_ == TDrag::Pan) return std::nullopt;
  const QRect axis = AxisRect();
  const QString text = TimeText(double(SampleOfX(*pointerX_)));
  const int px = PlotLeft() + static_cast<int>(*pointerX_);
  return std::pair{
      TagBox(QFontMetrics(font()), text, px, axis.top() + 1, axis.height() - 1, width()), text};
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
    case Qt::Key_1:
    case Qt::Key_2:
      if (rect().contains(at)) SetCursor(e->key() == Qt::Key_1 ? 0 : 1, SampleOfX(x));
      break;
    case Qt::Key_Escape: ClearCursors(); break;
    default: QWidget::keyPressEvent(e);
  }
}

void TTraceView::mousePressEvent(QMouseEvent* e) {
  if (!index_) return;
  const QPoint pos = e->position().toPoint();
  const std::optional<int> cursor = CursorNear(pos.x() - PlotLeft());
  if (OverviewRect().contains(pos)) {
    drag_ = TDrag::Overview;
  } else if (cursor && e->button() == Qt::LeftButton && !(e->modifiers() & Qt::ShiftModifier)) {
    drag_ = TDrag::Cursor;
    cursorDragged_ = *cursor;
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
  const double x = pos.x() - PlotLeft();
  const bool over = index_ && x >= 0 && x < PlotWidth() && pos.y() > AnnotationRect().bottom();
  if (over != pointerX_.has_value() || (over && *pointerX_ != x)) {
    pointerX_ = over ? std::optional<double>(x) : std::nullopt;
    update();
    emit PointerMoved();
  }
  switch (drag_) {
    case TDrag::Cursor:
      SetCursor(cursorDragged_, SampleOfX(std::clamp(x, 0.0, PlotWidth() - 1.0)));
      break;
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

// Cursor A first, then B, then whichever is nearer moves.
void TTraceView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!index_ || e->button() != Qt::LeftButton) return;
  const double x = e->position().x() - PlotLeft();
  if (x < 0 || x >= PlotWidth()) return;
  const uint64_t at = SampleOfX(x);
  int which = !cursors_[0].sample ? 0 : !cursors_[1].sample ? 1 : -1;
  if (which < 0) {
    const auto d = [&](int k) { return std::abs(double(*cursors_[k].sample) - double(at)); };
    which = d(0) <= d(1) ? 0 : 1;
  }
  SetCursor(which, at);
}

void TTraceView::leaveEvent(QEvent*) {
  if (!pointerX_) return;
  pointerX_.reset();
  update();
  emit PointerMoved();
}
