#include "UnitTerminal.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>

#include "Anchors.h"
#include "BoxCommands.h"
#include "Dialogs.h"
#include "FormHelpers.h"
#include "LogView.h"
#include "QtText.h"
#include "Windows1252.h"
#include "ui_UnitTerminal.h"

namespace qir {

namespace {

QColor QtColour(TColour c) { return QColor(c.r, c.g, c.b); }

}  // namespace

TFormTerminal::TFormTerminal(ChannelFactory makeChannel, TSoundPlayer* player, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinMaxButtonsHint),
      Terminal(*this, player ? *player : SystemSoundPlayer(), std::move(makeChannel)),
      ui_(std::make_unique<Ui::TFormTerminal>()) {
  ui_->setupUi(this);
  PanelTop = ui_->PanelTop;
  Label1 = ui_->Label1;
  ComboBaudrate = ui_->ComboBaudrate;
  ButtonOpen = ui_->ButtonOpen;
  ButtonClose = ui_->ButtonClose;
  LabelFSK = ui_->LabelFSK;
  LabelDTMF = ui_->LabelDTMF;
  ButtonDTMF = ui_->ButtonDTMF;
  PanelBottom = ui_->PanelBottom;
  EditText = ui_->EditText;
  ButtonSendEdit = ui_->ButtonSendEdit;
  ButtonSendWebsite = ui_->ButtonSendWebsite;
  ButtonSendModel = ui_->ButtonSendModel;
  ButtonSendGetProtocol = ui_->ButtonSendGetProtocol;
  ButtonProtocolAuto = ui_->ButtonProtocolAuto;
  ButtonProtocol1 = ui_->ButtonProtocol1;
  ButtonProtocol2 = ui_->ButtonProtocol2;
  ButtonProtocol3 = ui_->ButtonProtocol3;
  ButtonProtocol5 = ui_->ButtonProtocol5;
  ButtonClearLog = ui_->ButtonClearLog;
  Memo1 = ui_->Memo1;
  Memo1->SetLog(&Terminal.LogStore());

  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  ComboBaudrate->setCurrentText(QStringLiteral("115200"));
  ComboBaudrate->installEventFilter(this);
  SetIndicator(TIndicator::FSK, kIndicatorInitial);
  SetIndicator(TIndicator::DTMF, kIndicatorInitial);
  AnchorControls();
  setMinimumSize(kMinFrameWidth - kDesignFrame.width(), kMinFrameHeight - kDesignFrame.height());

  // The self-test's steps count its ticks: a timer that fired early would
  // cut the wait for the box's answers short.
  TimerRead = MakeFormTimer(this, "TimerRead", kReadInterval, &TFormTerminal::TimerReadTimer);
  ConnectButtons();
  FormCreate();
}

// The log store goes before the view, which must not draw from it then;
// a window going away tells no one its text changed.
TFormTerminal::~TFormTerminal() {
  const QSignalBlocker quiet(Memo1);
  Memo1->SetLog(nullptr);
}

void TFormTerminal::AnchorControls() {
  anchorsForm_ = new TAnchorKeeper(this);
  anchorsForm_->Anchor(PanelTop, akLeft | akTop | akRight);
  anchorsForm_->Anchor(PanelBottom, akLeft | akTop | akRight | akBottom);
  anchorsBottom_ = new TAnchorKeeper(PanelBottom);
  anchorsBottom_->Anchor(EditText, akLeft | akTop | akRight);
  anchorsBottom_->Anchor(ButtonSendEdit, akTop | akRight);
  anchorsBottom_->Anchor(ButtonClearLog, akTop | akRight);
  anchorsBottom_->Anchor(Memo1, akLeft | akTop | akRight | akBottom);
}

void TFormTerminal::ConnectButtons() {
  connect(ButtonOpen, &QPushButton::clicked, this, &TFormTerminal::ButtonOpenClick);
  connect(ButtonClose, &QPushButton::clicked, this, &TFormTerminal::ButtonCloseClick);
  connect(ButtonDTMF, &QPushButton::clicked, this, &TFormTerminal::ButtonDTMFClick);
  connect(ButtonSendEdit, &QPushButton::clicked, this, &TFormTerminal::ButtonSendEditClick);
  connect(ButtonSendWebsite, &QPushButton::clicked, this, &TFormTerminal::ButtonSendWebsiteClick);
  connect(ButtonSendModel, &QPushButton::clicked, this, &TFormTerminal::ButtonSendModelClick);
  connect(ButtonSendGetProtocol, &QPushButton::clicked, this,
          &TFormTerminal::ButtonSendGetProtocolClick);
  connect(ButtonProtocolAuto, &QPushButton::clicked, this, &TFormTerminal::ButtonProtocolAutoClick);
  connect(ButtonProtocol1, &QPushButton::clicked, this, &TFormTerminal::ButtonProtocol1Click);
  connect(ButtonProtocol2, &QPushButton::clicked, this, &TFormTerminal::ButtonProtocol2Click);
  connect(ButtonProtocol3, &QPushButton::clicked, this, &TFormTerminal::ButtonProtocol3Click);
  connect(ButtonProtocol5, &QPushButton::clicked, this, &TFormTerminal::ButtonProtocol5Click);
  connect(ButtonClearLog, &QPushButton::clicked, this, &TFormTerminal::ButtonClearLogClick);
}

void TFormTerminal::FormCreate() {
  ButtonDTMF->setVisible(AdminMode);
  LabelDTMF->setVisible(AdminMode);
  LabelFSK->setVisible(AdminMode);
}

void TFormTerminal::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  CentreOnDesktop(this);
  FormShow();
}

void TFormTerminal::FormShow() {
  setWindowTitle(QStringLiteral("Terminal - ") + QStr(Terminal.DeviceEntry));
  Terminal.Show(AdminMode, StdStr(ComboBaudrate->currentText()));
}

void TFormTerminal::FormClose() {
  if (Terminal.Channel) Terminal.Channel->Close();
}

void TFormTerminal::done(int result) {
  FormClose();
  QDialog::done(result);
}

// A form closes by its close button only, not by Escape.
void TFormTerminal::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TFormTerminal::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ComboBaudrate && event->type() == QEvent::FocusOut) ComboBaudrateExit();
  return QDialog::eventFilter(watched, event);
}

void TFormTerminal::ButtonOpenClick() { Terminal.Open(StdStr(ComboBaudrate->currentText())); }
void TFormTerminal::ButtonCloseClick() { Terminal.Close(); }

void TFormTerminal::ComboBaudrateExit() {
  ComboBaudrate->setCurrentText(QStr(ClampedSpeedText(StdStr(ComboBaudrate->currentText()))));
}

// One byte per character, as typed; a character outside the code page
// goes as "?", as the system's conversion sends it.
void TFormTerminal::ButtonSendEditClick() {
  const QString text = EditText->text();
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) bytes.push_back(Windows1252Byte(c.unicode()));
  Terminal.SendText(bytes);
}

void TFormTerminal::ButtonSendWebsiteClick() { Terminal.SendText(box::kIdentify); }
void TFormTerminal::ButtonSendModelClick() { Terminal.SendText(box::kModelQuery); }
void TFormTerminal::ButtonSendGetProtocolClick() { Terminal.SendText(box::kProtocolQuery); }
void TFormTerminal::ButtonProtocolAutoClick() { Terminal.SendText(box::kProtocolAuto); }
void TFormTerminal::ButtonProtocol1Click() { Terminal.SendText(box::kProtocol1); }
void TFormTerminal::ButtonProtocol2Click() { Terminal.SendText(box::kProtocol2); }
void TFormTerminal::ButtonProtocol3Click() { Terminal.SendText(box::kProtocol3); }
void TFormTerminal::ButtonProtocol5Click() { Terminal.SendText(box::kProtocol5); }
void TFormTerminal::ButtonClearLogClick() { Terminal.ClearLog(); }
void TFormTerminal::ButtonDTMFClick() { Terminal.StartSelfTest(); }
void TFormTerminal::TimerReadTimer() { Terminal.Tick(); }

// The self-test's boxes come from inside the read timer's handler, and Qt
// does not fire a timer again while its handler runs: a box with a modal
// loop of its own there would stop the reading and the steps until OK.
void TFormTerminal::ShowMessage(MsgKind kind, const std::string& text) {
  Dialogs().OpenMessage(this, kind, QStr(text));
}

// The view draws from the terminal's log store.
void TFormTerminal::LogAppended(std::string_view) { Memo1->LogChanged(); }

void TFormTerminal::LogCleared() { Memo1->LogCleared(); }

void TFormTerminal::SetIndicator(TIndicator which, TColour colour) {
  QLabel* label = which == TIndicator::FSK ? LabelFSK : LabelDTMF;
  // Its own role: a label takes the form's role otherwise and fills with that.
  label->setBackgroundRole(QPalette::Window);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, QtColour(colour));
  label->setPalette(palette);
}

void TFormTerminal::EnableChannelControls(bool on) {
  if (on) TimerRead->start();
  else TimerRead->stop();
  for (QWidget* control : PanelBottom->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (control != ButtonClearLog) control->setEnabled(on);
}

void ShowTerminalWindow(const std::string& entry, const ChannelFactory& makeChannel,
                        TSoundPlayer* player) {
  auto form = std::make_unique<TFormTerminal>(makeChannel, player);
  form->Terminal.DeviceEntry = entry;
  form->setModal(true);
  form->exec();
}

}  // namespace qir
