// The update's progress window.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

class QProgressBar;
namespace Ui {
class TFormProgress;
}

namespace qir {

// Tool window with one bar; its close button only hides it.
class TFormProgress : public QDialog {
 public:
  explicit TFormProgress(QWidget* parent = nullptr);
  ~TFormProgress() override;

  QProgressBar* ProgressBar1;

 private:
  std::unique_ptr<Ui::TFormProgress> ui_;
};

// The one progress window, or null while none exists.
TFormProgress* FormProgress();

// Creates the window if none exists, sets position then maximum, shows it
// without making it modal.
void ShowProgress(int32_t position, int32_t maximum);
// Closes and destroys the window if one exists.
void CloseProgress();

}  // namespace qir
