// The service bench's window: the attached boxes in a table, the update
// file, Start for the checked boxes, the station and the report. Thin: the
// logic is TBench's, which this shows and feeds with the user's actions.
#pragma once

#include <QWidget>
#include <memory>

#include "UnitBenchLogic.h"

class QCloseEvent;
class QTimer;
namespace Ui {
class TFormBench;
}

namespace qir::bench {

class TFormBench : public QWidget, private TBenchView {
  Q_OBJECT

 public:
  enum Column {
    ColEntry,
    ColKind,
    ColModel,
    ColOldVersion,
    ColState,
    ColProgress,
    ColTime,
    ColResult
  };

  explicit TFormBench(TBenchSystem system = RealSystem(), QWidget* parent = nullptr);
  ~TFormBench() override;

  Ui::TFormBench* Form() const { return ui_.get(); }
  TBench& Bench() { return *bench_; }
  QTimer* TimerRefresh;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ButtonFileClick();
  void ButtonStartClick();
  void ButtonReportClick();
  void TimerRefreshTimer();
  void TableItemChanged(int row, int column);

  // TBenchView
  void Post(std::function<void()> task) override;
  void RowsChanged() override;
  void RowChanged(size_t row) override;
  void RunChanged() override;
  bool AskYesNo(const std::string& text) override;
  void ShowMessage(MsgKind kind, const std::string& text) override;

  std::unique_ptr<Ui::TFormBench> ui_;
  std::unique_ptr<TBench> bench_;
  bool filling_ = false;  // the table is being written, not clicked
};

}  // namespace qir::bench
