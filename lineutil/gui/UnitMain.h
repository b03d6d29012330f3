// lineutil's main window: the self-refreshing device list and the buttons
// that start the actions on the selected entry.
#pragma once

#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QtHost.h"
#include "Types.h"
#include "UnitMainLogic.h"
#include "UnitUFile.h"

class QListWidget;
class QPushButton;
class QTimer;
namespace Ui {
class TFormMain;
}

namespace qir {

class TAnchorKeeper;

// Fills a list with the device entries; TCDC::ListDevices unless a test
// lists its own boxes.
using DeviceLister = std::function<void(TStrings*)>;

// Start-up: the application's name and the font substitutes of the forms.
void InitApplication();

// Start-up: AdminMode from the parameters after the program path
// (arguments[0]).
void ReadCommandLine(const std::vector<std::string>& arguments);

class TFormMain : public QWidget {
  Q_OBJECT

 public:
  explicit TFormMain(DeviceLister listDevices = &TCDC::ListDevices,
                     ChannelFactory makeChannel = CreateChannel, QWidget* parent = nullptr);
  ~TFormMain() override;

  // The window's frame limits, less the frame of the form as designed
  // (330 x 319 outside, 314 x 281 inside), give the client limits Qt applies.
  static constexpr QSize kDesignFrame{16, 38};
  static constexpr int kMinFrameWidth = 330;
  static constexpr int kMaxFrameWidth = 500;
  static constexpr int kMinFrameHeight = 300;

  QListWidget* ListBoxDevices;
  QPushButton* ButtonUpdate;
  QPushButton* ButtonTerminal;
  QPushButton* ButtonDebug;
  QPushButton* ButtonResetCOMS;
  QTimer* TimerRefresh;

  // Set only while the Update handler runs; the refresh then does nothing.
  bool FBusy = false;
  std::unique_ptr<TUFile> FUpdateFile;

  std::string GetSelectedEntry() const;

 public slots:
  void RefreshList();
  void ButtonUpdateClick();
  void ButtonTerminalClick();
  void ButtonDebugClick();
  void ButtonResetCOMSClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void SetActionButtonsEnabled(bool enabled);

  std::unique_ptr<Ui::TFormMain> ui_;
  DeviceLister listDevices_;
  ChannelFactory makeChannel_;
  TQtHost host_;
  TAnchorKeeper* anchors_;
  bool centred_ = false;
};

}  // namespace qir
