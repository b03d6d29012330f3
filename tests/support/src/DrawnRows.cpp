// Drawn rows of the log view against the same texts drawn alone.
#include "qir/test/DrawnRows.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <iterator>
#include <vector>

#include "LogView.h"

namespace qir::test {

namespace {

// The columns of a band of rows of `image` where something other than
// `background` is drawn, counted from the first such column.
std::vector<int> InkColumns(const QImage& image, int top, int bottom, QRgb background) {
  std::vector<int> columns;
  for (int x = 0; x < image.width(); ++x)
    for (int y = top; y < bottom; ++y)
      if (image.pixel(x, y) != background) {
        columns.push_back(x);
        break;
      }
  const int first = columns.empty() ? 0 : columns.front();
  for (int& x : columns) x -= first;
  return columns;
}

}  // namespace

QString DrawnRowsDiffer(qir::TLogView& view) {
  QWidget* port = view.viewport();
  const QImage shot = port->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const qreal ratio = shot.devicePixelRatio();
  const QRgb background = shot.pixel(0, 0);
  if (background != view.palette().color(QPalette::Base).rgb())
    return QString("background %1, not the base colour").arg(QColor(background).name());
  int rows = 0;
  for (int y = 0; y < port->height();) {
    const int row = view.RowAt(QPoint(port->width() / 2, y));
    int end = y + 1;
    while (end < port->height() && view.RowAt(QPoint(port->width() / 2, end)) == row) ++end;
    if (row >= 0) {
      ++rows;
      const QString text = view.RowText(row);
      const int top = qRound(y * ratio), bottom = qRound(end * ratio);
      QImage alone(shot.width(), bottom - top, QImage::Format_RGB32);
      alone.setDevicePixelRatio(ratio);
      alone.setDotsPerMeterX(qRound(port->logicalDpiX() / 0.0254));
      alone.setDotsPerMeterY(qRound(port->logicalDpiY() / 0.0254));
      alone.fill(background);
      QPainter painter(&alone);
      painter.setFont(view.font());
      painter.setPen(view.palette().color(QPalette::Text));
      // Left of the text, room for a glyph that reaches back.
      const QFontMetrics metrics(view.font(), &alone);
      painter.drawText(QPoint(metrics.height(), metrics.ascent()), text);
      painter.end();
      // Only the lines of pixels the text inks alone: the rows above and
      // below may reach a line into this row's height.
      int inkTop = alone.height(), inkBottom = 0;
      for (int line = 0; line < alone.height(); ++line)
        if (!InkColumns(alone, line, line + 1, background).empty()) {
          inkTop = std::min(inkTop, line);
          inkBottom = line + 1;
        }
      const std::vector<int> want = InkColumns(alone, inkTop, inkBottom, background);
      const std::vector<int> drawn = InkColumns(shot, top + inkTop, top + inkBottom, background);
      if (want.empty() != text.trimmed().isEmpty())
        return QString("row %1 \"%2\": the font draws it with %3 inked columns")
            .arg(row)
            .arg(text)
            .arg(want.size());
      // Under Windows a laid-out line and drawText can put a glyph a column
      // apart (seen under Wine); a missing or other text differs in most
      // columns.
      std::vector<int> differ;
      std::set_symmetric_difference(drawn.begin(), drawn.end(), want.begin(), want.end(),
                                    std::back_inserter(differ));
      if (differ.size() > 2 + want.size() / 20)
        return QString("row %1 \"%2\": %3 inked columns drawn, %4 expected, %5 differ")
            .arg(row)
            .arg(text)
            .arg(drawn.size())
            .arg(want.size())
            .arg(differ.size());
    }
    y = end;
  }
  if (rows == 0) return QString("no row in view");
  return QString();
}

}  // namespace qir::test
