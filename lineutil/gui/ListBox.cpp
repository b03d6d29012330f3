#include "ListBox.h"

#include <QItemSelectionModel>
#include <QListWidget>

namespace qir {

namespace {

class TKeepOneSelection : public QItemSelectionModel {
 public:
  using QItemSelectionModel::QItemSelectionModel;

  void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
    if (!Empties(command)) QItemSelectionModel::select(index, command);
  }
  void select(const QItemSelection& selection,
              QItemSelectionModel::SelectionFlags command) override {
    if (!Empties(command)) QItemSelectionModel::select(selection, command);
  }

 private:
  // In a single-selection list, taking the line out without choosing another
  // one leaves none; a Clear is an explicit request and passes.
  static bool Empties(QItemSelectionModel::SelectionFlags command) {
    return (command & (Deselect | Toggle)) && !(command & (Clear | Select));
  }
};

}  // namespace

void KeepOneSelected(QListWidget* list) {
  QItemSelectionModel* old = list->selectionModel();
  list->setSelectionModel(new TKeepOneSelection(list->model(), list));
  delete old;
}

}  // namespace qir
