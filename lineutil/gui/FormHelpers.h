// Small pieces the forms share: fixed list item heights and centring on
// the desktop.
#pragma once

#include <QScreen>
#include <QStyledItemDelegate>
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

}  // namespace qir
