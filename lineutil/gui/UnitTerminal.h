// lineutil's terminal window on one box: commands from buttons and typed
// text, everything the box sends in a log, and in administrator mode the
// DTMF and FSK self-test. The logic is the core's TTerminal; this class only
// holds the controls and hands their events on.
#pragma once

#include <QDialog>
#include <QSize>
#include <memory>
#include <string>

#include "UnitMainLogic.h"
#include "UnitTerminalLogic.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
namespace Ui {
class TFormTerminal;
}

namespace qir {

class TAnchorKeeper;
class TLogView;

class TFormTerminal : public QDialog, private TTerminalHost {
  Q_OBJECT

 public:
  // Recordings play through `player`; the computer's sound output when null.
  explicit TFormTerminal(ChannelFactory makeChannel = CreateChannel, TSoundPlayer* player = nullptr,
                         QWidget* parent = nullptr);
  ~TFormTerminal() override;

  // Outer size 554 x 400, at least 550 x 400; the frame as designed is 16 x 38.
  static constexpr QSize kDesignFrame{16, 38};
  static constexpr int kMinFrameWidth = 550;
  static constexpr int kMinFrameHeight = 400;
  static constexpr int kReadInterval = 50;

  QFrame* PanelTop;
  QLabel* Label1;
  QComboBox* ComboBaudrate;
  QPushButton* ButtonOpen;
  QPushButton* ButtonClose;
  QLabel* LabelFSK;
  QLabel* LabelDTMF;
  QPushButton* ButtonDTMF;
  QFrame* PanelBottom;
  QLineEdit* EditText;
  QPushButton* ButtonSendEdit;
  QPushButton* ButtonSendWebsite;
  QPushButton* ButtonSendModel;
  QPushButton* ButtonSendGetProtocol;
  QPushButton* ButtonProtocolAuto;
  QPushButton* ButtonProtocol1;
  QPushButton* ButtonProtocol2;
  QPushButton* ButtonProtocol3;
  QPushButton* ButtonProtocol5;
  QPushButton* ButtonClearLog;
  TLogView* Memo1;
  QTimer* TimerRead;

  // DeviceEntry, Channel, LineCount and TestStep live here.
  TTerminal Terminal;

 public slots:
  void ButtonOpenClick();
  void ButtonCloseClick();
  void ComboBaudrateExit();
  void ButtonSendEditClick();
  void ButtonSendWebsiteClick();
  void ButtonSendModelClick();
  void ButtonSendGetProtocolClick();
  void ButtonProtocolAutoClick();
  void ButtonProtocol1Click();
  void ButtonProtocol2Click();
  void ButtonProtocol3Click();
  void ButtonProtocol5Click();
  void ButtonClearLogClick();
  void ButtonDTMFClick();
  void TimerReadTimer();

  // QDialog: every way out of the modal loop closes the channel.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormClose();
  void ConnectButtons();
  void AnchorControls();

  // TTerminalHost
  void ShowMessage(MsgKind kind, const std::string& text) override;
  void LogAppended(std::string_view text) override;
  void LogCleared() override;
  void SetIndicator(TIndicator which, TColour colour) override;
  void EnableChannelControls(bool on) override;

  std::unique_ptr<Ui::TFormTerminal> ui_;
  TAnchorKeeper* anchorsForm_;
  TAnchorKeeper* anchorsBottom_;
  bool shown_ = false;
};

// Creates the window owned by the application, shows it modally on the
// entry and destroys it when the modal loop ends, also when showing fails.
void ShowTerminalWindow(const std::string& entry, const ChannelFactory& makeChannel = CreateChannel,
                        TSoundPlayer* player = nullptr);

}  // namespace qir
