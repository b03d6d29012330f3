// Anchors as a form designer sets them: each anchored edge of a control keeps
// its distance to the same edge of the form when the form is resized. A Qt
// layout would recompute the geometry instead of keeping the form's figures.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace qir {

enum TAnchor : unsigned {
  akLeft = 1,
  akTop = 2,
  akRight = 4,
  akBottom = 8,
};

// Geometry of a control laid out at `design` in a client area of
// `designClient`, once that area has become `client`. An axis with neither
// edge anchored keeps the control's centre at the same fraction of the area.
QRect AnchoredGeometry(const QRect& design, const QSize& designClient, const QSize& client,
                       unsigned anchors);

// Centres a form on the desktop of its screen, as a form placed at the
// desktop's centre appears.
void CentreOnDesktop(QWidget* form);

// Applies anchors to the direct children of one form on every resize.
class TAnchorKeeper : public QObject {
 public:
  explicit TAnchorKeeper(QWidget* form);

  // Takes the control's present geometry and the form's present client size
  // as the design to keep.
  void Anchor(QWidget* control, unsigned anchors);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Item {
    QPointer<QWidget> control;
    unsigned anchors;
    QRect design;
    QSize designClient;
  };
  void Apply();

  QWidget* form_;
  std::vector<Item> items_;
};

}  // namespace qir
