#include "Unit1.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <vector>

#include "QirSettings.h"
#include "SwitcherDialogs.h"
#include "SwitcherTexts.h"
#include "qir/platform/SerialPortMap.h"
#include "ui_Unit1.h"

namespace qir {

namespace {

// The longest line the log lays out. Received characters come without line
// breaks (the filter drops them), and a wrapped line is laid out whole on
// every change: a flooding box would make each batch cost the whole run. A
// longer run goes on in the next line, as its wrapping would show it anyway.
constexpr int kLogLineChars = 1024;

QAbstractButton* Item(const Ui::TForm1& ui, int item) {
  QAbstractButton* items[] = {ui.RadioGroup1Item0, ui.RadioGroup1Item1, ui.RadioGroup1Item2};
  return item >= 0 && item < 3 ? items[item] : nullptr;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), Sequence(*this, Settings().identMarker) {
  // Before the controls exist: a style sheet fixes a control's font when it
  // is first polished, and the controls must take the window's.
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);
  ui->setupUi(this);
  ui->Image1->setPixmap(QPixmap(QStringLiteral(":/protoswitch/Image1.jpg")));
  resize(423, 486);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  // The group box's items come out of setupUi in the application's font,
  // not the window's: on Windows the system's face instead of Tahoma.
  auto* items = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    Item(*ui, i)->setFont(font);
    items->addButton(Item(*ui, i), i);
  }
  ConnectHandlers();
}

void TForm1::ConnectHandlers() {
  // A box's answer may come close to a time-out; a coarse timer may fire
  // 5 % early and give up on it.
  for (QTimer* t : {&Timer1, &Timer2, &Timer3}) t->setTimerType(Qt::PreciseTimer);
  for (auto timer :
       {box::SwitchTimer::SecondAttempt, box::SwitchTimer::Verdict, box::SwitchTimer::Reopen})
    TimerOf(timer).setInterval(static_cast<int>(box::IntervalOf(timer)));
  On(&Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
  On(&Timer2, &QTimer::timeout, &TForm1::Timer2Timer);
  On(&Timer3, &QTimer::timeout, &TForm1::Timer3Timer);
  On(ui->SpeedButton1, &QAbstractButton::clicked, &TForm1::SpeedButton1Click);
  On(ui->BitBtn1, &QAbstractButton::clicked, &TForm1::BitBtn1Click);
  On(ui->BitBtn3, &QAbstractButton::clicked, &TForm1::BitBtn3Click);
  On(ui->BitBtn6, &QAbstractButton::clicked, &TForm1::BitBtn6Click);
  On(ui->BitBtn4, &QAbstractButton::clicked, &TForm1::BitBtn4Click);
  On(ui->BitBtn5, &QAbstractButton::clicked, &TForm1::BitBtn5Click);
  On(ui->BitBtn2, &QAbstractButton::clicked, &TForm1::BitBtn2Click);
  ComPort1.OnRxChar = [this](int count) { ComPort1RxChar(count); };
}

TForm1::~TForm1() = default;

template <typename Signal, typename Sender>
void TForm1::On(Sender* sender, Signal signal, void (TForm1::*handler)()) {
  connect(sender, signal, this, [this, handler] { (this->*handler)(); });
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

QTimer& TForm1::TimerOf(box::SwitchTimer timer) {
  switch (timer) {
    case box::SwitchTimer::SecondAttempt: return Timer1;
    case box::SwitchTimer::Verdict: return Timer2;
    case box::SwitchTimer::Reopen: break;
  }
  return Timer3;
}

int TForm1::RadioGroup1ItemIndex() const {
  for (int i = 0; i < 3; ++i)
    if (Item(*ui, i)->isChecked()) return i;
  return -1;
}

void TForm1::SetRadioGroup1ItemIndex(int item) {
  if (QAbstractButton* b = Item(*ui, item)) b->setChecked(true);
}

bool TForm1::Try(const std::function<void()>& operation) {
  try {
    operation();
    return true;
  } catch (const EComPort& e) {
    lineError_ = e.what();
    return false;
  }
}

bool TForm1::OpenAt(uint32_t speed) {
  // On a port that is open already, the open does nothing: the new speed
  // applies to it as it stands.
  return Try([&] {
    ComPort1.SetPort(ui->ComboBox1->currentText().toStdString());
    ComPort1.SetBaudRate(speed);
    ComPort1.Open();
  });
}

bool TForm1::Reopen(uint32_t speed) {
  return Try([&] {
    ComPort1.Close();
    ComPort1.SetBaudRate(speed);
    ComPort1.Open();
  });
}

bool TForm1::IsOpen() { return ComPort1.Connected(); }

bool TForm1::Send(std::string_view text) {
  return Try([&] { ComPort1.WriteStr(std::string(text)); });
}

void TForm1::ShowLineError() {
  SwitcherDialogs().ShowMessage(this, TSwitcherMsg::Error, QString::fromStdString(lineError_));
}

void TForm1::StartTimer(box::SwitchTimer timer, uint32_t ms) {
  TimerOf(timer).start(static_cast<int>(ms));
}

void TForm1::ShowPortList(const std::vector<std::string>& ports) {
  // The text in the box stays, listed or not.
  const QString typed = ui->ComboBox1->currentText();
  ui->ComboBox1->clear();
  for (const std::string& port : ports) ui->ComboBox1->addItem(QString::fromStdString(port));
  ui->ComboBox1->setCurrentIndex(-1);
  ui->ComboBox1->setEditText(typed);
}

void TForm1::ShowMessage(const char* text) {
  SwitcherDialogs().ShowMessage(this, TSwitcherMsg::Plain, QString::fromUtf8(text));
}

void TForm1::AppendToLog(std::string_view kept) {
  QTextCursor end(ui->Memo1->document());
  end.movePosition(QTextCursor::End);
  end.beginEditBlock();
  for (size_t at = 0; at < kept.size();) {
    // A block's length counts its line break.
    qsizetype room = kLogLineChars - (end.block().length() - 1);
    if (room <= 0) {
      end.insertBlock();
      room = kLogLineChars;
    }
    const size_t n = std::min(kept.size() - at, static_cast<size_t>(room));
    end.insertText(QString::fromLatin1(kept.data() + at, static_cast<qsizetype>(n)));
    at += n;
  }
  end.endEditBlock();
  ScrollLogToEnd();
}

void TForm1::ScrollLogToEnd() {
  ui->Memo1->verticalScrollBar()->setValue(ui->Memo1->verticalScrollBar()->maximum());
}

void TForm1::AddLogLine(const char* line) {
  // A line of its own after what is there; what comes next starts below it.
  QTextCursor end(ui->Memo1->document());
  end.movePosition(QTextCursor::End);
  const bool atLineStart = end.atBlockStart();
  end.insertText((atLineStart ? QString() : QStringLiteral("\n")) + QString::fromUtf8(line) +
                 QStringLiteral("\n"));
  ScrollLogToEnd();
}

int TForm1::SelectedItem() { return RadioGroup1ItemIndex(); }
void TForm1::SelectItem(int item) { SetRadioGroup1ItemIndex(item); }

void TForm1::Update_Free_port() { Sequence.ListPorts(platform::SerialPortMapNames()); }

void TForm1::BitBtn1Click() { Sequence.Search(); }

void TForm1::Timer1Timer() {
  Timer1.stop();
  Sequence.Expired(box::SwitchTimer::SecondAttempt);
}

void TForm1::Timer2Timer() {
  Timer2.stop();
  Sequence.Expired(box::SwitchTimer::Verdict);
}

void TForm1::Timer3Timer() {
  Timer3.stop();
  Sequence.Expired(box::SwitchTimer::Reopen);
}

void TForm1::ComPort1RxChar(int count) { Received(ComPort1.ReadStr(count)); }

void TForm1::Received(const std::string& bytes) { Sequence.Received(bytes); }

void TForm1::BitBtn3Click() { Sequence.QueryProtocol(); }

void TForm1::BitBtn4Click() { Sequence.ChangeProtocol(); }

void TForm1::BitBtn6Click() {
  ComPort1.Close();
  AddLogLine(box::kTextPortClosed);
}

void TForm1::SpeedButton1Click() { Update_Free_port(); }
void TForm1::BitBtn5Click() { ui->Memo1->clear(); }
void TForm1::BitBtn2Click() { close(); }
void TForm1::FormShow() { SpeedButton1Click(); }

}  // namespace qir
