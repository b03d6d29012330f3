#include "Anchors.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace qir {

namespace {

// One axis: position and extent after the area grew by `delta`.
void AnchorAxis(int& pos, int& extent, int designArea, int area, bool nearEdge, bool farEdge) {
  const int delta = area - designArea;
  if (nearEdge && farEdge) {
    extent += delta;
  } else if (farEdge) {
    pos += delta;
  } else if (!nearEdge && designArea > 0) {
    const double centre = (pos + extent / 2.0) * area / designArea;
    pos = static_cast<int>(centre - extent / 2.0 + 0.5);
  }
  if (extent < 0) extent = 0;
}

}  // namespace

QRect AnchoredGeometry(const QRect& design, const QSize& designClient, const QSize& client,
                       unsigned anchors) {
  int x = design.x(), w = design.width(), y = design.y(), h = design.height();
  AnchorAxis(x, w, designClient.width(), client.width(), anchors & akLeft, anchors & akRight);
  AnchorAxis(y, h, designClient.height(), client.height(), anchors & akTop, anchors & akBottom);
  return QRect(x, y, w, h);
}

void CentreOnDesktop(QWidget* form) {
  if (QScreen* desktop = form->screen()) {
    QRect r = form->frameGeometry();
    r.moveCenter(desktop->availableGeometry().center());
    form->move(r.topLeft());
  }
}

TAnchorKeeper::TAnchorKeeper(QWidget* form) : QObject(form), form_(form) {
  form_->installEventFilter(this);
}

void TAnchorKeeper::Anchor(QWidget* control, unsigned anchors) {
  items_.push_back({control, anchors, control->geometry(), form_->size()});
}

bool TAnchorKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_ && event->type() == QEvent::Resize) Apply();
  return QObject::eventFilter(watched, event);
}

void TAnchorKeeper::Apply() {
  for (const Item& item : items_)
    if (item.control)
      item.control->setGeometry(
          AnchoredGeometry(item.design, item.designClient, form_->size(), item.anchors));
}

}  // namespace qir
