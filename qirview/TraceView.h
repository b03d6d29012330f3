// The viewer's drawing: an overview strip of the whole capture, one trace
// per line shown (in the order chosen) with its level axis, the box's text
// as an annotation row and a time axis in seconds. Wheel and keys zoom
// around the pointer, a drag pans, a drag with Shift (or the right button)
// selects. The time and each line's value follow the pointer; a double
// click (or the keys 1 and 2) puts one of two cursors there, a drag moves
// one, Escape takes them away.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "LineDecoding.h"
#include "UnitDebugSpan.h"

class TTraceView : public QWidget {
  Q_OBJECT

 public:
  explicit TTraceView(QWidget* parent = nullptr);

  // The index drawn, or none; not owned.
  void SetIndex(const qir::TDebugIndex* index);
  // The index grew: keeps the view, or keeps fitting while the whole
  // capture is shown.
  void IndexGrew();

  const qir::TViewport& Viewport() const { return view_; }
  void ZoomAround(double factor, double x);
  void ZoomToSelection();
  void Fit();
  // Shows from sample `first`, `perPixel` samples a column.
  void SetView(double first, double perPixel);
  // Centres the view on a sample, showing about `samples` around it.
  void CenterOn(uint64_t sample, double samples);
  // Samples per second and line, for the time axis.
  void SetSampleRate(double rate);
  // A text shown over the traces, such as why the file is no longer read;
  // none when empty.
  void SetNotice(const QString& text);
  const QString& Notice() const { return notice_; }

  // The decoders' events, drawn in a row under each line; none, no row.
  void SetDecoded(std::shared_ptr<const TDecoded> decoded);
  // The row under a trace; empty without events.
  QRect DecoderRect(unsigned trace) const;
  // The trace that shows a line (0-based), if one does.
  std::optional<unsigned> TraceOfLine(unsigned line) const;

  // The traces shown, top to bottom; every trace in order until set.
  void SetShownTraces(const std::vector<unsigned>& traces);
  const std::vector<unsigned>& ShownTraces() const { return shown_; }

  // A line's level at a sample: the sample itself, or past one sample a
  // column the min and max of the column drawn there.
  struct TLevel {
    int min = 0, max = 0;
    bool known = false;
  };
  // The sample a readout at plot column `x` (fractional) takes: past one
  // sample a column the nearest one drawn, else the column's first.
  uint64_t SampleOfX(double x) const;
  // A trace's level at plot column `x`, as last drawn.
  TLevel LevelAt(unsigned trace, double x) const;
  // Where the pointer is over the plot, if it is.
  std::optional<double> PointerX() const { return pointerX_; }

  // Cursor 0 or 1 at a sample; its levels are the samples there.
  void SetCursor(int which, uint64_t sample);
  void ClearCursors();
  std::optional<uint64_t> Cursor(int which) const { return cursors_[which].sample; }
  // A trace's sample at a cursor; none while it cannot be read.
  std::optional<int> CursorLevel(int which, unsigned trace) const;
  // The time of a sample, to the microsecond.
  QString TimeText(double sample) const;
  // The unit of the levels, named on each axis: the box's 12-bit sample
  // counts, 0 at the line's zero level.
  static QString LevelUnit();

  bool HasSelection() const { return selection_.has_value(); }
  uint64_t SelectionFirst() const { return selection_ ? selection_->first : 0; }
  uint64_t SelectionEnd() const { return selection_ ? selection_->second : 0; }
  unsigned SelectionTrace() const { return selectionTrace_; }
  // Selects [first, end) of the trace, widened to whole groups and kept
  // within the capture.
  void Select(uint64_t first, uint64_t end, unsigned trace = 0);

  // Layout, for the tests and the window.
  QRect TraceRect(unsigned trace) const;
  QRect OverviewRect() const;
  // The edges of the columns last drawn, for the tests: column c, at pixel
  // c of a trace, covers samples [edges[c], edges[c + 1]). Past one sample
  // a column, the first sample drawn and the one after the last.
  const std::vector<uint64_t>& DrawnEdges() const { return cache_.edges; }

 signals:
  void SelectionChanged();
  void ViewChanged();
  void PointerMoved();
  void CursorsChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  struct TColumnCache {
    // The columns' edges, or past one sample a column the samples shown.
    std::vector<uint64_t> edges;
    uint64_t samples = 0;
    int width = 0;
    std::vector<std::vector<qir::TMinMax>> columns;  // per trace
    std::vector<std::vector<int16_t>> samplesShown;  // per trace, zoomed in
    bool unreadable = false;                         // the file could not be read again for them
  };
  int PlotLeft() const;
  int PlotWidth() const;
  QRect AnnotationRect() const;
  QRect AxisRect() const;
  void Changed();
  void Refresh(TColumnCache& cache, const qir::TViewport& view) const;
  void DrawOverview(QPainter& p);
  void DrawTraces(QPainter& p);
  void DrawTrace(QPainter& p, unsigned trace, const QRect& r);
  void DrawAnnotations(QPainter& p);
  void DrawTimeAxis(QPainter& p);
  void DrawSelection(QPainter& p);
  void DrawNotice(QPainter& p);
  void DrawCursors(QPainter& p);
  void DrawDecoded(QPainter& p);
  QRect SlotRect(unsigned trace) const;
  void DrawPointer(QPainter& p);
  // Where the pointer's time stands on the axis, and the text; none without
  // a pointer.
  std::optional<std::pair<QRect, QString>> PointerTimeTag() const;
  unsigned TraceAt(int y) const;
  // The cursor whose line is within a few pixels of plot column x.
  std::optional<int> CursorNear(double x) const;

  const qir::TDebugIndex* index_ = nullptr;
  qir::TViewport view_;
  double rate_ = qir::kDebugSampleRate;
  qir::TViewport overview_;
  mutable TColumnCache cache_, overviewCache_;
  mutable qir::TSampleCache samples_;
  QPixmap overviewPixmap_;
  QImage bars_;  // a trace's bars, reused for each trace
  uint64_t overviewSamples_ = 0;
  bool fitting_ = true;
  std::optional<std::pair<uint64_t, uint64_t>> selection_;
  unsigned selectionTrace_ = 0;
  QString notice_;
  std::vector<unsigned> shown_;
  std::shared_ptr<const TDecoded> decoded_;
  std::optional<double> pointerX_;
  struct TCursor {
    std::optional<uint64_t> sample;
    std::vector<std::optional<int>> levels;  // per trace
  } cursors_[2];
  int cursorDragged_ = 0;
  enum class TDrag { None, Pan, Select, Overview, Cursor } drag_ = TDrag::None;
  QPoint dragFrom_;
  double dragSample_ = 0;
};
