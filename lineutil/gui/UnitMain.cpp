#include "UnitMain.h"

#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "Anchors.h"
#include "Dialogs.h"
#include "FormHelpers.h"
#include "ListBox.h"
#include "QtText.h"
#include "UnitDebug.h"
#include "UnitTerminal.h"
#include "ui_UnitMain.h"

namespace qir {

namespace {

constexpr int kRefreshInterval = 1000;
constexpr int kDeviceItemHeight = 16;

// Clears FBusy on every way out of the Update handler.
class TBusyGuard {
 public:
  explicit TBusyGuard(bool& busy) : busy_(busy) { busy_ = true; }
  ~TBusyGuard() { busy_ = false; }
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;

 private:
  bool& busy_;
};

}  // namespace

TFormMain::TFormMain(DeviceLister listDevices, ChannelFactory makeChannel, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TFormMain>()),
      listDevices_(std::move(listDevices)),
      makeChannel_(std::move(makeChannel)),
      host_(this) {
  ui_->setupUi(this);
  ListBoxDevices = ui_->ListBoxDevices;
  ButtonUpdate = ui_->ButtonUpdate;
  ButtonTerminal = ui_->ButtonTerminal;
  ButtonDebug = ui_->ButtonDebug;
  ButtonResetCOMS = ui_->ButtonResetCOMS;

  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  ListBoxDevices->setItemDelegate(new TFixedItemHeight(kDeviceItemHeight, ListBoxDevices));
  KeepOneSelected(ListBoxDevices);

  anchors_ = new TAnchorKeeper(this);
  anchors_->Anchor(ListBoxDevices, akLeft | akTop | akRight | akBottom);
  anchors_->Anchor(ButtonUpdate, akLeft | akRight | akBottom);
  anchors_->Anchor(ButtonTerminal, akLeft | akRight | akBottom);
  anchors_->Anchor(ButtonDebug, akLeft | akRight | akBottom);
  anchors_->Anchor(ButtonResetCOMS, akTop | akRight | akBottom);
  setMinimumSize(kMinFrameWidth - kDesignFrame.width(), kMinFrameHeight - kDesignFrame.height());
  setMaximumSize(kMaxFrameWidth - kDesignFrame.width(), QWIDGETSIZE_MAX);

  connect(ButtonUpdate, &QPushButton::clicked, this, &TFormMain::ButtonUpdateClick);
  connect(ButtonTerminal, &QPushButton::clicked, this, &TFormMain::ButtonTerminalClick);
  connect(ButtonDebug, &QPushButton::clicked, this, &TFormMain::ButtonDebugClick);
  connect(ButtonResetCOMS, &QPushButton::clicked, this, &TFormMain::ButtonResetCOMSClick);

  TimerRefresh = MakeFormTimer(this, "TimerRefresh", kRefreshInterval, &TFormMain::RefreshList);

  FormCreate();
  TimerRefresh->start();
}

TFormMain::~TFormMain() = default;

void TFormMain::FormCreate() {
  FUpdateFile = std::make_unique<TUFile>();
  FBusy = false;
  ButtonResetCOMS->setVisible(AdminMode);
}

void TFormMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_ || event->spontaneous()) return;
  centred_ = true;
  CentreOnDesktop(this);
}

std::string TFormMain::GetSelectedEntry() const {
  for (int i = 0; i < ListBoxDevices->count(); ++i)
    if (ListBoxDevices->item(i)->isSelected()) return StdStr(ListBoxDevices->item(i)->text());
  return {};
}

void TFormMain::SetActionButtonsEnabled(bool enabled) {
  ButtonUpdate->setEnabled(enabled);
  ButtonTerminal->setEnabled(enabled);
  ButtonDebug->setEnabled(enabled);
}

void TFormMain::RefreshList() {
  if (FBusy) return;
  const std::string remembered = GetSelectedEntry();

  TStrings entries;
  listDevices_(&entries);
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(entries.size()));
  for (const std::string& entry : entries) lines << QStr(entry);
  ListBoxDevices->clear();
  ListBoxDevices->addItems(lines);

  const int row = SelectAfterRefresh(entries, remembered);
  if (row >= 0) ListBoxDevices->setCurrentRow(row);
  // A line is selected exactly when the list has one.
  SetActionButtonsEnabled(row >= 0);
}

void TFormMain::ButtonUpdateClick() {
  const std::string entry = GetSelectedEntry();
  if (entry.empty()) return;
  TBusyGuard busy(FBusy);
  SetActionButtonsEnabled(false);

  TOpenDialogOptions options;
  options.filter = QStringLiteral("QIR Update File|*.qiru|All Files|*.*");
  options.filterIndex = 1;
  options.showHidden = true;
  const std::optional<QString> path = Dialogs().OpenFile(this, options);
  if (!path) return;
  if (!LoadUpdateFile(host_, *FUpdateFile, StdStr(*path))) return;
  UpdateDevice(host_, *FUpdateFile, entry, makeChannel_);
}

void TFormMain::ButtonTerminalClick() {
  const std::string entry = GetSelectedEntry();
  if (entry.empty()) return;
  ShowTerminalWindow(entry, makeChannel_);
}

void TFormMain::ButtonDebugClick() {
  const std::string entry = GetSelectedEntry();
  if (entry.empty()) return;
  ShowDebugWindow(entry, makeChannel_);
}

void TFormMain::ButtonResetCOMSClick() { ResetComReservations(host_); }

}  // namespace qir
