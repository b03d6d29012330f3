// A list's lines keep the form's fixed item height whatever the font.
#pragma once

#include <QStyledItemDelegate>

namespace qir {

class TFixedItemHeight : public QStyledItemDelegate {
 public:
  TFixedItemHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

}  // namespace qir
