#include "UnitBench.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>

#include "Dialogs.h"
#include "QtText.h"
#include "ui_UnitBench.h"

namespace qir::bench {

namespace {

constexpr int kRefreshMs = 1000;  // as lineutil's list

}  // namespace

TFormBench::TFormBench(TBenchSystem system, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TFormBench>()) {
  ui_->setupUi(this);
  TBenchView& view = *this;
  bench_ = std::make_unique<TBench>(view, std::move(system));
  QHeaderView* header = ui_->TableBoxes->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->resizeSection(ColEntry, 190);
  header->resizeSection(ColKind, 55);
  header->resizeSection(ColModel, 100);
  header->resizeSection(ColOldVersion, 100);
  header->resizeSection(ColState, 130);
  header->resizeSection(ColProgress, 100);
  header->resizeSection(ColTime, 55);

  connect(ui_->ButtonFile, &QPushButton::clicked, this, &TFormBench::ButtonFileClick);
  connect(ui_->ButtonStart, &QPushButton::clicked, this, &TFormBench::ButtonStartClick);
  connect(ui_->ButtonReport, &QPushButton::clicked, this, &TFormBench::ButtonReportClick);
  connect(ui_->CheckSkipSame, &QCheckBox::toggled, this,
          [this](bool on) { bench_->SetSkipSame(on); });
  connect(ui_->CheckStation, &QCheckBox::toggled, this,
          [this](bool on) { bench_->SetStation(on); });
  connect(ui_->TableBoxes, &QTableWidget::cellChanged, this, &TFormBench::TableItemChanged);

  TimerRefresh = new QTimer(this);
  TimerRefresh->setInterval(kRefreshMs);
  connect(TimerRefresh, &QTimer::timeout, this, &TFormBench::TimerRefreshTimer);
  TimerRefresh->start();
  bench_->Refresh();
  RunChanged();
}

// The logic first: its threads post to this window until they end.
TFormBench::~TFormBench() { bench_.reset(); }

void TFormBench::closeEvent(QCloseEvent* event) {
  if (!bench_->Running()) {
    event->accept();
    return;
  }
  // A box left half-way through its update would not start again.
  event->ignore();
  Dialogs().ShowMessage(
      this, MsgKind::Information,
      bench_->StationRunning()
          ? QStringLiteral("The station is running: press Stop Station, and close the window "
                           "when each box has ended.")
          : QStringLiteral("Boxes are being updated: close the window when each has ended."));
}

void TFormBench::TimerRefreshTimer() { bench_->Refresh(); }

void TFormBench::ButtonFileClick() {
  TOpenDialogOptions options;
  options.filter = QStringLiteral("QIR Update File|*.qiru|All Files|*.*");
  options.showHidden = true;
  const std::optional<QString> path = Dialogs().OpenFile(this, options);
  if (!path) return;
  bench_->LoadFile(StdStr(*path));
}

void TFormBench::ButtonReportClick() {
  TSaveDialogOptions options;
  options.filter = QStringLiteral("Report (JSON and CSV)|*.json;*.csv");
  options.defaultExt = QStringLiteral("json");
  options.overwritePrompt = true;
  const std::optional<QString> path = Dialogs().SaveFile(this, options);
  if (!path) return;
  std::string why;
  if (!bench_->SetReport(StdStr(*path), why)) {
    ShowMessage(MsgKind::Error, why);
    return;
  }
  const QString base = QStr(bench_->ReportPath());
  ui_->EditReport->setText(base + QStringLiteral(".json, ") + base + QStringLiteral(".csv"));
}

void TFormBench::ButtonStartClick() {
  if (bench_->StationRunning()) bench_->StopStation();
  else bench_->Start();
}

void TFormBench::TableItemChanged(int row, int column) {
  if (filling_ || column != ColEntry) return;
  const QTableWidgetItem* item = ui_->TableBoxes->item(row, column);
  if (item) bench_->SetChecked(static_cast<size_t>(row), item->checkState() == Qt::Checked);
}

void TFormBench::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void TFormBench::RowsChanged() {
  QTableWidget* table = ui_->TableBoxes;
  filling_ = true;
  table->setRowCount(static_cast<int>(bench_->Rows().size()));
  for (int r = 0; r < table->rowCount(); ++r) {
    for (int c = 0; c < table->columnCount(); ++c)
      if (c != ColProgress && !table->item(r, c)) table->setItem(r, c, new QTableWidgetItem);
    if (!table->cellWidget(r, ColProgress)) {
      auto* bar = new QProgressBar;
      bar->setRange(0, 100);
      // Inside the bar: the Windows styles put it beside one otherwise.
      bar->setAlignment(Qt::AlignCenter);
      table->setCellWidget(r, ColProgress, bar);
    }
  }
  filling_ = false;
  for (size_t r = 0; r < bench_->Rows().size(); ++r) RowChanged(r);
  // Serial entries run long ("5&2A1B3C4D&0&1 [COM7]"): the entry shows whole.
  const int width = table->columnWidth(ColEntry);
  table->resizeColumnToContents(ColEntry);
  table->setColumnWidth(ColEntry, std::max(width, table->columnWidth(ColEntry)));
}

void TFormBench::RowChanged(size_t index) {
  const TBenchRow& row = bench_->Rows().at(index);
  QTableWidget* table = ui_->TableBoxes;
  const int r = static_cast<int>(index);
  filling_ = true;
  QTableWidgetItem* entry = table->item(r, ColEntry);
  entry->setText(QStr(row.entry));
  Qt::ItemFlags flags = Qt::ItemIsEnabled;
  if (!row.running) flags |= Qt::ItemIsUserCheckable;
  entry->setFlags(flags);
  entry->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
  const auto show = [&](int column, const QString& text) {
    QTableWidgetItem* item = table->item(r, column);
    item->setText(text);
    item->setToolTip(text);  // the whole text where the column cuts it
  };
  show(ColKind, row.serial ? QStringLiteral("serial") : QStringLiteral("USB"));
  show(ColModel, QStr(row.model));
  show(ColOldVersion, QStrWindows1252(row.outcome.oldVersion));
  show(ColState, QStr(StateText(row)));
  show(ColTime, QStr(SecondsText(row)));
  show(ColResult, QStr(ResultText(row)));
  QTableWidgetItem* result = table->item(r, ColResult);
  result->setForeground(row.ran && row.outcome.state == TBoxState::Failed ? QColor(Qt::darkRed)
                                                                          : QColor(Qt::black));
  if (auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(r, ColProgress)))
    bar->setValue(Percent(row));
  filling_ = false;
}

void TFormBench::RunChanged() {
  const bool running = bench_->Running();
  if (bench_->StationRunning()) {
    ui_->ButtonStart->setText(QStringLiteral("&Stop Station"));
    ui_->ButtonStart->setEnabled(!bench_->StationStopping());
  } else {
    ui_->ButtonStart->setText(QStringLiteral("&Start"));
    ui_->ButtonStart->setEnabled(bench_->CanStart());
  }
  ui_->ButtonFile->setEnabled(!running);
  ui_->CheckStation->setEnabled(!running);
  ui_->EditFile->setText(QStr(bench_->FilePath()));
  ui_->LabelVersion->setText(QStringLiteral("New Version: ") + (bench_->FileLoaded()
                                                                    ? QStr(bench_->FileVersion())
                                                                    : QStringLiteral("none")));
  ui_->LabelSummary->setText(QStr(bench_->Summary()));
}

bool TFormBench::AskYesNo(const std::string& text) { return Dialogs().AskYesNo(this, QStr(text)); }

void TFormBench::ShowMessage(MsgKind kind, const std::string& text) {
  Dialogs().ShowMessage(this, kind, QStr(text));
}

}  // namespace qir::bench
