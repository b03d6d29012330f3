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

#include "BoxCommands.h"
#include "ProtocolSwitch.h"
#include "QirSettings.h"
#include "SwitcherDialogs.h"
#include "SwitcherTexts.h"
#include "qir/platform/Registry.h"
#include "ui_Unit1.h"

namespace qir {

namespace {

constexpr char kSerialCommKey[] = "hardware\\devicemap\\serialcomm";
// The longest line the log lays out. Received characters come without line
// breaks (the filter drops them), and a wrapped line is laid out whole on
// every change: a flooding box would make each batch cost the whole run. A
// longer run goes on in the next line, as its wrapping would show it anyway.
constexpr int kLogLineChars = 1024;

QAbstractButton* Item(const Ui::TForm1& ui, int item) {
  QAbstractButton* items[] = {ui.RadioGroup1Item0, ui.RadioGroup1Item1, ui.RadioGroup1Item2};
  return item >= 0 && item < 3 ? items[item] : nullptr;
}

// The text of a string value; nothing for a value of another type.
bool ValueText(const platform::RegData& data, std::string& text) {
  if (data.type != platform::kRegSz && data.type != platform::kRegExpandSz) return false;
  text.assign(data.bytes.begin(), data.bytes.end());
  text = text.substr(0, text.find('\0'));
  return true;
}

// The port names in the order the registry enumerates them; none when the
// key cannot be opened.
std::vector<std::string> SerialPortNames() {
  std::vector<std::string> ports, names;
  auto key = platform::OpenLocalMachine()->OpenKey(kSerialCommKey, platform::RegAccess::Read);
  if (!key) return ports;
  key->ValueNames(names);
  for (const std::string& name : names) {
    platform::RegData data;
    std::string text;
    if (key->ReadValue(name, data) == platform::RegRead::Ok && ValueText(data, text))
      ports.push_back(text);
  }
  return ports;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>()) {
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

  auto* items = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) items->addButton(Item(*ui, i), i);
  ConnectHandlers();
}

void TForm1::ConnectHandlers() {
  // A box's answer may come close to a time-out; a coarse timer may fire
  // 5 % early and give up on it.
  for (QTimer* t : {&Timer1, &Timer2, &Timer3}) t->setTimerType(Qt::PreciseTimer);
  Timer1.setInterval(static_cast<int>(box::kSearchAttempts[0].waitMs));
  Timer2.setInterval(static_cast<int>(box::kSearchAttempts[1].waitMs));
  Timer3.setInterval(static_cast<int>(box::kReopenDelayMs));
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
  ComPort1.OnRxChar = [this](int count) { Run([this, count] { ComPort1RxChar(count); }); };
}

TForm1::~TForm1() = default;

void TForm1::Run(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const EComPort& e) {
    SwitcherDialogs().ShowMessage(this, TSwitcherMsg::Error, QString::fromStdString(e.what()));
  }
}

template <typename Signal, typename Sender>
void TForm1::On(Sender* sender, Signal signal, void (TForm1::*handler)()) {
  connect(sender, signal, this, [this, handler] { Run([this, handler] { (this->*handler)(); }); });
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) Run([this] { FormShow(); });
}

int TForm1::RadioGroup1ItemIndex() const {
  for (int i = 0; i < 3; ++i)
    if (Item(*ui, i)->isChecked()) return i;
  return -1;
}

void TForm1::SetRadioGroup1ItemIndex(int item) {
  if (QAbstractButton* b = Item(*ui, item)) b->setChecked(true);
}

void TForm1::ShowMessage(const char* text) {
  SwitcherDialogs().ShowMessage(this, TSwitcherMsg::Plain, QString::fromUtf8(text));
}

void TForm1::AppendToLog(const std::string& kept) {
  if (kept.empty()) return;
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

void TForm1::Update_Free_port() {
  const QString typed = ui->ComboBox1->currentText();
  ui->ComboBox1->clear();
  const std::vector<std::string> ports = SerialPortNames();
  for (const std::string& port : ports) ui->ComboBox1->addItem(QString::fromStdString(port));
  ui->ComboBox1->setCurrentIndex(-1);
  ui->ComboBox1->setEditText(typed);
  if (ports.empty()) ShowMessage(box::kTextNoSerialPort);
}

bool TForm1::TryIdentify(uint32_t speed) {
  try {
    ComPort1.SetPort(ui->ComboBox1->currentText().toStdString());
    ComPort1.SetBaudRate(speed);
    ComPort1.Open();
    ComPort1.WriteStr(box::kIdentify);
    return true;
  } catch (const EComPort&) {
    return false;
  }
}

void TForm1::BitBtn1Click() {
  DeviceFound = false;
  ReplyBuffer.clear();
  if (!TryIdentify(box::kSearchAttempts[0].speed)) {
    ShowMessage(box::kTextNoConnection);
    return;
  }
  Timer1.start();
}

void TForm1::Timer1Timer() {
  Timer1.stop();
  const bool failed = !DeviceFound && !TryIdentify(box::kSearchAttempts[1].speed);
  Timer2.start();
  if (failed) ShowMessage(box::kTextNoConnection);
}

void TForm1::Timer2Timer() {
  Timer2.stop();
  if (!DeviceFound) ShowMessage(box::kTextNoConnection);
}

void TForm1::ComPort1RxChar(int count) { Received(ComPort1.ReadStr(count)); }

void TForm1::Received(const std::string& bytes) {
  const std::string kept = box::FilterReceived(bytes);
  AppendToLog(kept);
  const box::ReplyEvent event = box::ReceiveBatch(ReplyBuffer, kept, Settings().identMarker);
  if (event == box::ReplyEvent::Identified) {
    DeviceFound = true;
    AddLogLine(box::kTextIdentified);
  } else if (int protocol = box::ProtocolOfEvent(event)) {
    SetRadioGroup1ItemIndex(box::ItemOfProtocol(protocol));
    AddLogLine(box::ProtocolLogLine(protocol));
  }
}

void TForm1::BitBtn3Click() {
  ReplyBuffer.clear();
  if (ComPort1.Connected()) ComPort1.WriteStr(box::kProtocolQuery);
}

void TForm1::BitBtn4Click() {
  const int protocol = box::ProtocolOfItem(RadioGroup1ItemIndex());
  // A closed port raises here, and the reopen is then not scheduled.
  if (protocol) ComPort1.WriteStr(box::SetProtocolCommand(protocol));
  Timer3.start();
}

void TForm1::Reopen(uint32_t speed) {
  ComPort1.Close();
  ComPort1.SetBaudRate(speed);
  ComPort1.Open();
}

void TForm1::Timer3Timer() {
  Timer3.stop();
  if (int protocol = box::ProtocolOfItem(RadioGroup1ItemIndex()))
    Reopen(box::SpeedOfProtocol(protocol));
}

void TForm1::BitBtn6Click() {
  ComPort1.Close();
  AddLogLine(box::kTextPortClosed);
}

void TForm1::SpeedButton1Click() { Update_Free_port(); }
void TForm1::BitBtn5Click() { ui->Memo1->clear(); }
void TForm1::BitBtn2Click() { close(); }
void TForm1::FormShow() { SpeedButton1Click(); }

}  // namespace qir
