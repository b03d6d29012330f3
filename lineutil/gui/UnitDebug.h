// The debug window: handshake on opening, line choice (with the live
// signal preview in administrator mode), then the capture into a debug file
// with the moving bands, the elapsed time and the box's decoded text lines.
#pragma once

#include <QDialog>
#include <QImage>
#include <memory>
#include <string>

#include "UnitDebugLogic.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
namespace Ui {
class TFormDebug;
}

namespace qir {

// Opens the window modally on the entry and destroys it when it closes.
void ShowDebugWindow(const std::string& entry, ChannelFactory makeChannel = CreateChannel);

// The capture display's grey level of pixel (x, y) at a tick.
inline int BandGrey(int x, int y, int tick) {
  return ((7 * x + 2 * y - 10 * tick) % 256 + 256) % 256;
}

class TFormDebug : public QDialog, private TDebugHost {
  Q_OBJECT

 public:
  explicit TFormDebug(ChannelFactory makeChannel = CreateChannel, QWidget* parent = nullptr);
  ~TFormDebug() override;

  QLabel* Image1;
  QPushButton* ButtonStartStop;
  QGroupBox* RadioGroupLine;
  QButtonGroup* RadioGroupLineItems;
  QListWidget* ListBoxDebug;
  QTimer* TimerAnimation;

  std::string DeviceEntry;
  int CaptureState = 0;  // 0 no answer, 1 choosing a line, 2 capturing
  int AnimationTick = 0;

  // The radio group's item index, -1 for none.
  int ItemIndex() const;
  const TDebugSession& Session() const { return session_; }

 public slots:
  void TimerAnimationTimer();
  void ButtonStartStopClick();

 protected:
  void showEvent(QShowEvent* event) override;
  // Every way of closing a dialog ends here: FormClose runs once.
  void done(int result) override;

 private:
  void FormCreate();
  void FormShow();
  void FormClose();
  void ProcessMessages() override;
  void FillItems(int count);
  // False when the picture is to stay as it is.
  bool DrawPreview(QImage& bitmap);
  void DrawCapture(QImage& bitmap);
  void DrainLines();

  std::unique_ptr<Ui::TFormDebug> ui_;
  TDebugSession session_;
  TReplyBreakNotices breakNotices_;
  bool shown_ = false;
  bool closed_ = false;
};

}  // namespace qir
