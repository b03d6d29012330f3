#include "UnitDebug.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "Anchors.h"
#include "Dialogs.h"
#include "FormHelpers.h"
#include "ListBox.h"
#include "QtText.h"
#include "ui_UnitDebug.h"

namespace qir {

namespace {

constexpr int kAnimationInterval = 100;
constexpr int kDebugItemHeight = 13;
const char kStop[] = "Stop";

// clBtnFace for the list while choosing a line.
void SetListButtonFace(QListWidget* list) {
  QPalette p = list->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Button));
  list->setPalette(p);
}

}  // namespace

void ShowDebugWindow(const std::string& entry, ChannelFactory makeChannel) {
  TFormDebug form(std::move(makeChannel));
  form.DeviceEntry = entry;
  form.exec();
}

TFormDebug::TFormDebug(ChannelFactory makeChannel, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      ui_(std::make_unique<Ui::TFormDebug>()),
      session_(std::move(makeChannel)) {
  ui_->setupUi(this);
  Image1 = ui_->Image1;
  ButtonStartStop = ui_->ButtonStartStop;
  RadioGroupLine = ui_->RadioGroupLine;
  ListBoxDebug = ui_->ListBoxDebug;
  RadioGroupLineItems = new QButtonGroup(this);
  RadioGroupLine->setVisible(false);
  // Opaque like a windowed control: outside administrator mode it lies over
  // the black picture.
  RadioGroupLine->setBackgroundRole(QPalette::Button);
  RadioGroupLine->setAutoFillBackground(true);
  setModal(true);
  setFixedSize(size());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  SetListButtonFace(ListBoxDebug);
  ListBoxDebug->setItemDelegate(new TFixedItemHeight(kDebugItemHeight, ListBoxDebug));
  KeepOneSelected(ListBoxDebug);
  auto* anchors = new TAnchorKeeper(this);
  anchors->Anchor(ListBoxDebug, akLeft | akTop | akRight | akBottom);
  connect(ButtonStartStop, &QPushButton::clicked, this, &TFormDebug::ButtonStartStopClick);

  TimerAnimation =
      MakeFormTimer(this, "TimerAnimation", kAnimationInterval, &TFormDebug::TimerAnimationTimer);
  FormCreate();
}

TFormDebug::~TFormDebug() = default;

int TFormDebug::ItemIndex() const { return RadioGroupLineItems->checkedId(); }

void TFormDebug::FormCreate() {
  if (AdminMode) return;
  // The radio group covers the image's place until the capture starts.
  const int right = RadioGroupLine->geometry().right() + 1;
  const int left = Image1->x();
  RadioGroupLine->setGeometry(left, RadioGroupLine->y(), right - left, RadioGroupLine->height());
  Image1->setGeometry(left, Image1->y(), right - left, Image1->height());
}

void TFormDebug::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  CentreOnDesktop(this);
  FormShow();
}

void TFormDebug::ProcessMessages() { QCoreApplication::processEvents(); }

void TFormDebug::FormShow() {
  AnimationTick = 0;
  const bool answered = session_.Open(DeviceEntry, *this);
  DeviceEntry = session_.DeviceEntry;
  if (answered) {
    FillItems(session_.LineCount);
    RadioGroupLine->setVisible(true);
    ButtonStartStop->setEnabled(false);
    CaptureState = 1;
  } else {
    ButtonStartStop->setText(QString::fromLatin1(kStop));
    CaptureState = 0;
  }
  TimerAnimation->setInterval(kAnimationInterval);
  TimerAnimation->start();
}

void TFormDebug::FillItems(int count) {
  QWidget* previous = ButtonStartStop;
  for (int i = 0; i < count; ++i) {
    auto* item = new QRadioButton(QString::number(i + 1), RadioGroupLine);
    RadioGroupLine->layout()->addWidget(item);
    RadioGroupLineItems->addButton(item, i);
    setTabOrder(previous, item);
    previous = item;
  }
  setTabOrder(previous, ListBoxDebug);
  if (count > 0) RadioGroupLineItems->button(0)->setChecked(true);
}

void TFormDebug::TimerAnimationTimer() {
  if (CaptureState == 0) {
    close();
    return;
  }
  QImage bitmap(Image1->width(), Image1->height(), QImage::Format_RGB32);
  bitmap.fill(Qt::black);
  if (CaptureState == 1) {
    ButtonStartStop->setEnabled(ItemIndex() >= 0);
    if (AdminMode && !DrawPreview(bitmap)) return;
  } else if (CaptureState == 2) {
    DrawCapture(bitmap);
    DrainLines();
    ++AnimationTick;
  }
  Image1->setPixmap(QPixmap::fromImage(bitmap));
}

bool TFormDebug::DrawPreview(QImage& bitmap) {
  const int index = ItemIndex();
  TDebugSession::TPreview preview;
  const auto result = session_.Preview(static_cast<uint8_t>(index < 0 ? 0 : index), preview);
  if (result == TDebugSession::TPreviewResult::NotWritten) return true;
  if (result == TDebugSession::TPreviewResult::TooFew) return false;
  QPainter painter(&bitmap);
  painter.setPen(Qt::white);
  const int mid = bitmap.height() / 2;
  QPoint at(0, mid);
  for (int x = 0; x < static_cast<int>(preview.trace.size()); ++x) {
    const QPoint next(x, mid - preview.trace[static_cast<size_t>(x)]);
    painter.drawLine(at, next);
    at = next;
  }
  const QString text = QStr(preview.average);
  if (!text.isEmpty()) {
    const QFontMetrics metrics(painter.font());
    const int w = metrics.horizontalAdvance(text), h = metrics.height();
    painter.drawText(QRect(w / 2, h / 2, w, h), Qt::AlignLeft | Qt::AlignTop, text);
  }
  return true;
}

void TFormDebug::DrawCapture(QImage& bitmap) {
  for (int y = 0; y < bitmap.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
    // Along a scan line the level steps by 7.
    int g = BandGrey(0, y, AnimationTick);
    for (int x = 0; x < bitmap.width(); ++x, g = (g + 7) & 0xFF) line[x] = qRgb(g, g, g);
  }
  const TDebugThread* thread = session_.Thread();
  if (!thread) return;
  const QString text =
      QLocale::system().toString(thread->ElapsedSeconds(), 'f', 3) + QStringLiteral(" S");
  QPainter painter(&bitmap);
  painter.setPen(Qt::white);
  const QFontMetrics metrics(painter.font());
  const int w = metrics.horizontalAdvance(text), h = metrics.height();
  painter.drawText(QRect((bitmap.width() - w) / 2, (bitmap.height() - h) / 2, w, h),
                   Qt::AlignLeft | Qt::AlignTop, text);
}

void TFormDebug::DrainLines() {
  const auto add = [this](const std::string& text) {
    ListBoxDebug->addItem(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                          QStringLiteral("  ") + QStr(text));
    ListBoxDebug->setCurrentRow(ListBoxDebug->count() - 1);
  };
  for (std::string line = PopDebugLine(); line.size() >= 3; line = PopDebugLine()) add(line);
  // Where the box's replies broke the rounds the file's readers go by.
  if (TDebugThread* thread = session_.Thread())
    if (const std::optional<std::string> notice = breakNotices_.Take(*thread)) add(*notice);
}

void TFormDebug::ButtonStartStopClick() {
  if (ButtonStartStop->text() == QLatin1String(kStop)) {
    close();
    return;
  }
  const int index = ItemIndex();
  TSaveDialogOptions options;
  options.filter = QStringLiteral("QIR Debug File|*.qird|All Files|*.*");
  options.defaultExt = QStringLiteral("qird");
  options.overwritePrompt = true;
  options.showHidden = true;
  const std::optional<QString> path = Dialogs().SaveFile(this, options);
  if (!path) return;
  ButtonStartStop->setText(QString::fromLatin1(kStop));
  const std::string file = StdStr(*path);
  platform::Error error;
  if (!session_.StartCapture(file, static_cast<uint8_t>(index < 0 ? 0 : index), AdminMode,
                             &error)) {
    // Without the reason the user would not know that nothing was saved.
    Dialogs().ShowMessage(this, MsgKind::Error, QStr(CannotCreateText(file, error)));
    close();
    return;
  }
  RadioGroupLine->setVisible(false);
  CaptureState = 2;
  Image1->setVisible(true);
  ListBoxDebug->setPalette(QPalette());  // clWindow
}

void TFormDebug::done(int result) {
  FormClose();
  QDialog::done(result);
}

void TFormDebug::FormClose() {
  if (closed_) return;
  closed_ = true;
  TimerAnimation->stop();
  const std::string error = session_.Close();
  if (!error.empty()) Dialogs().ShowMessage(this, MsgKind::Error, QStr(error));
}

}  // namespace qir
