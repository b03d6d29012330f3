// The terminal's log on screen: a read-only view over the core's log store
// that lays out and draws only the rows in view, so what it costs does not
// grow with the log. Rows wrap at word boundaries within the width; the
// scroll bar counts rows. Text can be selected with the mouse and copied
// (Ctrl+C, or the context menu).
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <memory>
#include <unordered_map>
#include <vector>

#include "UnitTerminalLog.h"

class QTextLayout;

namespace qir {

class TLogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TLogView(QWidget* parent = nullptr);
  ~TLogView() override;

  // The store drawn from; it outlives the view or is unset first.
  void SetLog(const TTerminalLog* log);
  // Text was added at the end: the end comes into view.
  void LogChanged();
  void LogCleared();

  // What the view shows: its rows, each row's characters, "\n" between.
  QString toPlainText() const;
  int RowCount() const;
  QString RowText(int row) const;
  // The row under a point of the viewport; -1 when none is there.
  int RowAt(QPoint point);
  // Rows whose layout the view holds: those drawn last.
  int LaidOutRows() const { return static_cast<int>(layouts_.size()); }

  bool HasSelection() const { return anchor_ != caret_; }
  QString SelectedText() const;
  void Select(size_t from, size_t to);
  // The message shown over the log's end, empty when there is none.
  QString Notice() const { return notice_; }

 public slots:
  void Copy();
  void SelectAll();

 signals:
  // The log's text was added to or emptied.
  void textChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct TLaidOut {
    TTerminalLog::TRow row;
    std::unique_ptr<QTextLayout> layout;
    qreal height = 0;
    bool used = false;
  };
  struct TPlaced {
    size_t index;
    TLaidOut* laidOut;
    qreal y;
  };

  TLaidOut& LaidOut(size_t index);
  std::vector<TPlaced> Placement();
  static qreal FirstWholeLineTop(const std::vector<TPlaced>& placed);
  void DropUnusedLayouts();
  void DropLayouts();
  void UpdateScrollRange();
  size_t OffsetAt(QPoint point);
  void ShowNotice(const QString& text);
  void DrawNotice(QPainter& painter);
  qreal WrapWidth() const;
  qreal NoticeHeight() const;

  const TTerminalLog* log_ = nullptr;
  std::unordered_map<size_t, TLaidOut> layouts_;
  size_t anchor_ = 0, caret_ = 0;
  bool selecting_ = false;
  QString notice_;
};

}  // namespace qir
