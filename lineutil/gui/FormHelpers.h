// Small pieces the forms share: fixed list item heights, centring on the
// desktop and the forms' timers.
#pragma once

#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

namespace qir {

// A list's lines keep the form's fixed item height whatever the font.
class TFixedItemHeight : public QStyledItemDelegate {
 public:
  TFixedItemHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

// Puts the window's frame in the middle of its screen's free area.
inline void CentreOnDesktop(QWidget* window) {
  QScreen* desktop = window->screen();
  if (!desktop) return;
  QRect r = window->frameGeometry();
  r.moveCenter(desktop->availableGeometry().center());
  window->move(r.topLeft());
}

// A form's timer, stopped, named for the tests, calling `slot` on the form.
// Precise: Qt's default coarse timer may fire up to 5 % early.
template <class Form, class Slot>
QTimer* MakeFormTimer(Form* form, const char* name, int intervalMs, Slot slot) {
  auto* timer = new QTimer(form);
  timer->setObjectName(QString::fromLatin1(name));
  timer->setInterval(intervalMs);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, form, slot);
  return timer;
}

}  // namespace qir
