#include "ListBox.h"

#include <QItemSelectionModel>
#include <QListWidget>

namespace qir {

namespace {

class TKeepOneSelection : public QItemSelectionModel {
 public:
  using QItemSelectionModel::QItemSelectionModel;

  void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
    if (!Empties(QItemSelection(index, index), command))
      QItemSelectionModel::select(index, command);
  }
  void select(const QItemSelection& selection,
              QItemSelectionModel::SelectionFlags command) override {
    if (!Empties(selection, command)) QItemSelectionModel::select(selection, command);
  }

 private:
  // In a single-selection list, taking the line out without choosing
  // another one leaves none, and so does a ClearAndSelect of nothing, which
  // is what a press on the empty space below the last line sends. A bare
  // Clear is clearSelection() from code and passes.
  static bool Empties(const QItemSelection& selection,
                      QItemSelectionModel::SelectionFlags command) {
    if (command & Clear) return (command & Select) && selection.isEmpty();
    return (command & (Deselect | Toggle)) && !(command & Select);
  }
};

}  // namespace

void KeepOneSelected(QListWidget* list) {
  QItemSelectionModel* old = list->selectionModel();
  list->setSelectionModel(new TKeepOneSelection(list->model(), list));
  delete old;
}

}  // namespace qir
