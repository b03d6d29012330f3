// The protocol switcher's one window: pick a COM port, find the box on it at
// 1200 or 115200 bits per second, show its output protocol and change it.
// The form holds the controls; the handlers are thin and named after control
// and event, and the sequence's speeds, texts and answer recognition come
// from boxcommands.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "ComPort.h"

namespace Ui {
class TForm1;
}

namespace qir {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The identification marker has come since the last search began.
  bool DeviceFound = false;
  // Kept characters not yet matched; no limit.
  std::string ReplyBuffer;

  std::unique_ptr<Ui::TForm1> ui;
  TComPort ComPort1;
  QTimer Timer1;  // second search attempt
  QTimer Timer2;  // search verdict
  QTimer Timer3;  // reopen after a protocol change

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
  // Runs a handler; the serial component's error shows in an error box.
  void Run(const std::function<void()>& handler);
  template <typename Signal, typename Sender>
  void On(Sender* sender, Signal signal, void (TForm1::*handler)());
  // The port text, the rate, open, "@": false when any of it failed.
  bool TryIdentify(uint32_t speed);
  void Reopen(uint32_t speed);
  void ShowMessage(const char* text);
  void AppendToLog(const std::string& kept);
  void AddLogLine(const char* line);
  void ScrollLogToEnd();
};

}  // namespace qir
