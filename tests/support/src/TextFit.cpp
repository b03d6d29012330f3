#include "qir/test/TextFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <optional>

namespace qir::test {

namespace {

// The label's contents rectangle less the indent Qt puts on the aligned
// side of a framed label.
QRect LabelRoom(const QLabel& label) {
  QRect room = label.contentsRect();
  int indent = label.indent();
  if (indent < 0 && label.frameWidth() > 0)
    indent = QFontMetrics(label.font()).horizontalAdvance(QLatin1Char('x')) / 2;
  if (indent <= 0) return room;
  const Qt::Alignment align = QStyle::visualAlignment(label.layoutDirection(), label.alignment());
  if (align & Qt::AlignLeft) room.setLeft(room.left() + indent);
  if (align & Qt::AlignRight) room.setRight(room.right() - indent);
  if (align & Qt::AlignTop) room.setTop(room.top() + indent);
  if (align & Qt::AlignBottom) room.setBottom(room.bottom() - indent);
  return room;
}

std::optional<TextMisfit> CheckLabel(const QLabel& label) {
  if (label.text().isEmpty() || label.textFormat() == Qt::RichText) return std::nullopt;
  const QRect room = LabelRoom(label);
  const QFontMetrics metrics(label.font());
  QSize needed;
  if (label.wordWrap()) {
    needed =
        metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, label.text())
            .size();
  } else {
    needed = metrics.size(label.buddy() ? Qt::TextShowMnemonic : 0, label.text());
  }
  if (needed.width() <= room.width() && needed.height() <= room.height()) return std::nullopt;
  return TextMisfit{label.objectName(), label.text(), {}, {}, needed, room.size()};
}

// The rectangle the style draws a button's label in.
QRect ButtonRoom(const QAbstractButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  option.icon = button.icon();
  option.iconSize = button.iconSize();
  QStyle* style = button.style();
  if (auto* push = qobject_cast<const QPushButton*>(&button)) {
    if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
    if (push->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    if (push->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    QRect room = style->subElementRect(QStyle::SE_PushButtonContents, &option, push);
    // The label's icon stands before the text.
    if (!push->icon().isNull()) room.setLeft(room.left() + push->iconSize().width() + 4);
    return room;
  }
  if (qobject_cast<const QRadioButton*>(&button))
    return style->subElementRect(QStyle::SE_RadioButtonContents, &option, &button);
  if (qobject_cast<const QCheckBox*>(&button))
    return style->subElementRect(QStyle::SE_CheckBoxContents, &option, &button);
  return button.contentsRect();
}

std::optional<TextMisfit> CheckButton(const QAbstractButton& button) {
  if (button.text().isEmpty()) return std::nullopt;
  const QRect room = ButtonRoom(button);
  const QSize needed = QFontMetrics(button.font()).size(Qt::TextShowMnemonic, button.text());
  if (needed.width() <= room.width() && needed.height() <= room.height()) return std::nullopt;
  return TextMisfit{button.objectName(), button.text(), {}, {}, needed, room.size()};
}

// The style sizes a caption's rectangle to its text and draws it unclipped
// from the rectangle's leading edge; only the box's own edges cut it off.
// Its height, the font's rounded ascent plus rounded descent, falls a pixel
// short of the text's with some fonts (Wine's GDI): unclipped all the same.
std::optional<TextMisfit> CheckGroupBox(const QGroupBox& box) {
  if (box.title().isEmpty()) return std::nullopt;
  QStyleOptionGroupBox option;
  option.initFrom(&box);
  option.text = box.title();
  option.lineWidth = 1;
  option.midLineWidth = 0;
  option.textAlignment = Qt::Alignment(box.alignment());
  option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  if (box.isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
  if (box.isFlat()) option.features |= QStyleOptionFrame::Flat;
  const QRect label =
      box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
  const QSize needed = QFontMetrics(box.font()).size(Qt::TextShowMnemonic, box.title());
  const bool leftToRight = box.layoutDirection() == Qt::LeftToRight;
  const int top = qMax(label.top(), 0);
  const QSize room(
      leftToRight ? box.width() - qMax(label.left(), 0) : qMin(label.right() + 1, box.width()),
      box.height() - top);
  if (needed.width() <= room.width() && needed.height() <= room.height()) return std::nullopt;
  return TextMisfit{box.objectName(), box.title(), {}, {}, needed, room};
}

// Where the forms' faces were added from QIR_WINDOWS_FACES, or are the
// system's on Windows, a missing one would otherwise pass unseen, measured
// in whatever stood in for it.
bool FacesMustResolve() {
  return !qEnvironmentVariableIsEmpty("QIR_WINDOWS_FACES") ||
         QGuiApplication::platformName() == QLatin1String("windows");
}

// The face a font shows in as asked: its family, or the outline twin that
// stands in for a bitmap family when the font takes outlines only.
bool ShowsAsAsked(const QFont& font, const QString& shown) {
  const QString asked = font.family();
  if (shown.compare(asked, Qt::CaseInsensitive) == 0) return true;
  return (font.styleStrategy() & QFont::ForceOutline) &&
         shown.compare(QFont::substitute(asked), Qt::CaseInsensitive) == 0;
}

QString TextOf(const QWidget& widget) {
  if (auto* label = qobject_cast<const QLabel*>(&widget))
    return label->textFormat() == Qt::RichText ? QString() : label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
  if (auto* box = qobject_cast<const QGroupBox*>(&widget)) return box->title();
  return {};
}

std::optional<TextMisfit> Check(QWidget& widget) {
  widget.ensurePolished();
  std::optional<TextMisfit> misfit;
  if (auto* label = qobject_cast<QLabel*>(&widget)) misfit = CheckLabel(*label);
  else if (auto* button = qobject_cast<QAbstractButton*>(&widget)) misfit = CheckButton(*button);
  else if (auto* box = qobject_cast<QGroupBox*>(&widget)) misfit = CheckGroupBox(*box);
  const QString family = QFontInfo(widget.font()).family();
  const QString asked = widget.font().family();
  const bool otherFace =
      FacesMustResolve() && !TextOf(widget).isEmpty() && !ShowsAsAsked(widget.font(), family);
  if (!misfit && otherFace)
    misfit = TextMisfit{widget.objectName(), TextOf(widget), {}, {}, {}, {}};
  if (misfit) {
    misfit->family = family;
    if (otherFace) misfit->asked = asked;
  }
  return misfit;
}

}  // namespace

std::vector<TextMisfit> TextMisfits(QWidget& window) {
  window.ensurePolished();
  std::vector<TextMisfit> misfits;
  for (QWidget* child : window.findChildren<QWidget*>()) {
    if (std::optional<TextMisfit> misfit = Check(*child)) misfits.push_back(*misfit);
  }
  return misfits;
}

bool UseWindowsFaces() {
  const QString folder = qEnvironmentVariable("QIR_WINDOWS_FACES");
  if (folder.isEmpty()) return true;
  bool added = false;
  const QDir dir(folder);
  for (const QString& file : dir.entryList({"tahoma*.ttf", "ms_sans_serif.ttf"}, QDir::Files))
    added |= QFontDatabase::addApplicationFont(dir.filePath(file)) >= 0;
  return added;
}

QString Describe(const std::vector<TextMisfit>& misfits) {
  QStringList lines;
  for (const TextMisfit& m : misfits) {
    QString line = QStringLiteral("%1 \"%2\" (%3").arg(m.control, m.text, m.family);
    if (!m.asked.isEmpty()) line += QStringLiteral(", not the asked %1").arg(m.asked);
    line += QLatin1Char(')');
    if (m.room.isValid()) {
      line += QStringLiteral(": needs %1 x %2, has %3 x %4")
                  .arg(m.needed.width())
                  .arg(m.needed.height())
                  .arg(m.room.width())
                  .arg(m.room.height());
    }
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace qir::test
