#include "UnitProgress.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <algorithm>

#include "ui_UnitProgress.h"

namespace qir {

namespace {
TFormProgress* gFormProgress = nullptr;
}

TFormProgress::TFormProgress(QWidget* parent)
    : QDialog(parent, Qt::Tool), ui_(std::make_unique<Ui::TFormProgress>()) {
  ui_->setupUi(this);
  ProgressBar1 = ui_->ProgressBar1;
  // Not modal: the update runs on while the bar moves.
  setModal(false);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r = rect();
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
}

TFormProgress::~TFormProgress() = default;

TFormProgress* FormProgress() { return gFormProgress; }

void ShowProgress(int32_t position, int32_t maximum) {
  if (!gFormProgress) gFormProgress = new TFormProgress();
  // Position first, then maximum, each held inside the range the bar has at
  // that moment; QProgressBar would instead ignore the one and reset on the other.
  QProgressBar* bar = gFormProgress->ProgressBar1;
  const int value = std::clamp(position, bar->minimum(), bar->maximum());
  bar->setValue(value);
  bar->setMaximum(maximum);
  if (value > bar->maximum()) bar->setValue(bar->maximum());
  gFormProgress->show();
}

void CloseProgress() {
  if (!gFormProgress) return;
  TFormProgress* form = gFormProgress;
  gFormProgress = nullptr;
  form->close();
  delete form;
}

}  // namespace qir
