// The protocol switcher's one window: pick a COM port, find the box on it at
// 1200 or 115200 bits per second, show its output protocol and change it.
// The form holds the controls; the handlers are thin and named after control
// and event, and the sequence itself is boxcommands' TSwitchSequence, which
// the window drives with its timers and its port's received data.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ComPort.h"
#include "ProtocolSwitch.h"

namespace Ui {
class TForm1;
}

namespace qir {

class TForm1 : public QWidget, private box::ISwitchDriver {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  std::unique_ptr<Ui::TForm1> ui;
  TComPort ComPort1;
  QTimer Timer1;  // second search attempt
  QTimer Timer2;  // search verdict
  QTimer Timer3;  // reopen after a protocol change
  box::TSwitchSequence Sequence;
  // The sequence's state, by the names the window gives it.
  bool& DeviceFound = Sequence.DeviceFound;
  std::string& ReplyBuffer = Sequence.ReplyBuffer;

  // The selected protocol item counted from 0; -1 when none is.
  int RadioGroup1ItemIndex() const;
  void SetRadioGroup1ItemIndex(int item);

  void Update_Free_port();

  void ComPort1RxChar(int count);
  // What ComPort1RxChar does with the bytes it read: filter, log, recognise.
  void Received(const std::string& bytes);
  void Timer1Timer();
  void Timer2Timer();
  void Timer3Timer();
  void SpeedButton1Click();
  void BitBtn1Click();
  void BitBtn3Click();
  void BitBtn6Click();
  void BitBtn4Click();
  void BitBtn5Click();
  void BitBtn2Click();
  void FormShow();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ConnectHandlers();
  template <typename Signal, typename Sender>
  void On(Sender* sender, Signal signal, void (TForm1::*handler)());
  QTimer& TimerOf(box::SwitchTimer timer);
  // Runs a serial component operation; false, with its error kept for
  // ShowLineError, when it raised.
  bool Try(const std::function<void()>& operation);
  void ScrollLogToEnd();

  // What the sequence asks of the window.
  bool OpenAt(uint32_t speed) override;
  bool Reopen(uint32_t speed) override;
  bool IsOpen() override;
  bool Send(std::string_view text) override;
  void ShowLineError() override;
  void StartTimer(box::SwitchTimer timer, uint32_t ms) override;
  void ShowPortList(const std::vector<std::string>& ports) override;
  void ShowMessage(const char* text) override;
  void AppendToLog(std::string_view kept) override;
  void AddLogLine(const char* line) override;
  int SelectedItem() override;
  void SelectItem(int item) override;

  std::string lineError_;
};

}  // namespace qir
