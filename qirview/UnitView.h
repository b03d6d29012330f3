// The viewer's window: opens a debug file (command line, dialog or drop),
// indexes it in steps on a timer so it draws at once and stays responsive,
// follows a capture that is still being written, lists the box's text and
// finds in it, and shows and exports a selection. The drawing is
// TTraceView's, the reading the core's TDebugIndex.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "Export.h"
#include "LineDecoding.h"
#include "SelectionStats.h"
#include "UnitDebugIndex.h"

class QLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class TFormView;
}

class TFormView : public QMainWindow {
  Q_OBJECT

 public:
  explicit TFormView(QWidget* parent = nullptr);
  ~TFormView() override;

  // Starts reading `path`; false with a message box when it cannot be.
  bool OpenFile(const QString& path);
  // The selection (else what is in view) in `format`, of the export line
  // when the format takes one; false with `error`.
  bool Export(const qir::TExportFormat& format, const QString& path, QString& error);
  // The trace the exports of one line take: the line chosen beside their
  // buttons.
  unsigned ExportTrace() const;

  const qir::TDebugIndex* Index() const { return index_.get(); }
  // What the decoders found so far; none before their first run ends.
  const TDecoded* Decoded() const { return decoded_.get(); }
  bool Decoding() const { return decoding_.Busy(); }
  // The rate the file's own signals offer, once looked for (0: none found).
  std::optional<uint32_t> RateOffered() const { return rateOffered_; }
  // What tells this file from others wherever it lies: a digest of its
  // first bytes. The rate typed for it is kept under it.
  static QString FileIdentity(const QString& path);
  // The decoded events and the findings as CSV; false with `error`.
  bool ExportEvents(const QString& path, QString& error);
  QString StatusText() const;
  // The last message box shown, while it is open.
  QMessageBox* Message() const { return message_.data(); }
  Ui::TFormView* Form() const { return ui_.get(); }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void ActionOpenTriggered();
  void ActionReopenTriggered();
  void ButtonZoomSelectionClick();
  void ButtonFitClick();
  // An "Export NAME…" button: asks where, then exports.
  void ButtonExportClick(const qir::TExportFormat& format);
  void CheckBoxFollowToggled(bool on);
  void SpinSampleRateChanged(int rate);
  void EditFindTextChanged(const QString& text);
  void EditFindReturnPressed();
  void ListBoxTextItemClicked();
  void TimerIndexTimer();
  void TraceViewSelectionChanged();
  void SelectionStatsReady(const std::shared_ptr<const qir::TDebugAnalysis>& a);

  void ShowError(const QString& text);
  // The size the window opens at without a saved one: the form's, as far as
  // the screen has room.
  void FitToScreen();
  void AddNewAnnotations();
  void ShowEnd();
  void ShowEndStatus(bool tell);
  void GoToRow(int row);
  QString Seconds(double samples) const;
  QString NoteRowText(size_t note) const;
  // Whether text row `row` is shown for `find`: its text holds it, whatever
  // its time.
  bool RowMatches(int row, const QString& find) const;
  // One button per export format, before the line choice.
  void AddExportButtons();
  void FillExportLines();
  // The lines ticked in the Lines list, in its order, are the ones drawn.
  void ApplyLines();
  void MoveLine(int by);
  QString LineName(unsigned trace) const;
  // The time and levels under the pointer, the cursors and their differences.
  void ShowReadout();
  // The decoders, once the file is read (and on what a followed one adds).
  void DecodeLines();
  void DecodedReady(const std::shared_ptr<const TDecoded>& decoded);
  void FillFindings();
  void GoToFinding(int row);
  void ButtonExportEventsClick();
  // The rate kept for the file, else the one its signals offer.
  void TakeFileRate();
  void RateFound(uint32_t rate, size_t messages, size_t digits);
  void StopRateSearch();
  // The span the exports take: the selection, else the view.
  std::pair<uint64_t, uint64_t> ExportSpan() const;
  QString AskSavePath(const QString& title, const QString& filter, const QString& suffix);
  void RememberFolder(const QString& file);

  std::unique_ptr<Ui::TFormView> ui_;
  QProgressBar* ProgressIndexing;
  QLabel* LabelStatus;
  QPushButton* ButtonReopen;
  QTimer TimerIndex;
  std::unique_ptr<qir::TDebugIndex> index_;
  QString path_;
  size_t listed_ = 0;
  bool grown_ = false;        // the first samples have been shown
  QElapsedTimer sinceGrown_;  // since the picture last grew while reading
  QPointer<QMessageBox> message_;
  TSelectionStats stats_;
  QString selectionHeading_;
  TLineDecoding decoding_;
  std::shared_ptr<const TDecoded> decoded_;
  QString identity_;
  bool settingRate_ = false;  // the rate set by the window, not typed
  std::optional<uint32_t> rateOffered_;
  std::thread rateWorker_;
  std::atomic<bool> rateStop_{false};
  uint64_t rateGeneration_ = 0;
};
