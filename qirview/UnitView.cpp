/*
 * Runs the viewer's main window: it opens a capture, indexes it in short slices on a timer, and
 * hands what has been read to the trace view, the text list, the line lists and the decoders.
 * OpenFile empties the window and starts TimerIndex; TimerIndexTimer then steps index_ until it
 * leaves the Reading state, and ShowEnd reports the outcome. Selection statistics and decoding
 * come back by signal, while the search for the file's sample rate runs on its own thread and
 * posts its result to the window. The rate in the spin box is shared by the time texts, jumps,
 * decoding and exports, so a change of it redoes the texts and the decoding.
 */
#include "UnitView.h"

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <cmath>

#include "Export.h"
#include "UnitDebugSpan.h"
#include "ui_UnitView.h"

namespace {

constexpr int kStepMs = 25;  // indexing per timer tick, so the window stays responsive
// Passed to each index step. The clock is read only between steps, so a larger value lets a tick
// overrun kStepMs by more.
constexpr size_t kStepInput = 1 << 20;
// While a file is read the picture grows this often, not at every step: a
// redraw of the whole capture at each step made reading half as slow again.
constexpr int kGrowMs = 250;
constexpr int kFollowMs = 250;      // how often a file being written is looked at again
constexpr double kJumpSeconds = 2;  // what a click on a text line shows around it
const char kFilter[] = "QIR Debug File (*.qird);;All Files (*)";

// The file does not record its sample rate: the user may set it, and it
// is kept for the next file.
constexpr int kMostSampleRate = 1000000;

// Per user: the platform's own place (the registry under HKEY_CURRENT_USER
// on Windows, ~/.config on Linux), never the install folder.
// How much of a file its rate is looked for in: a minute of the box's full
// rate on eight lines, far more at its usual rates.
constexpr uint64_t kRateSearchBytes = 64 << 20;
// What a file's identity is a digest of.
constexpr qint64 kIdentityBytes = 1 << 16;

// These two names are the key to the kept settings (geometry, last folder, sample rates); with
// either changed, the values kept so far are no longer found.
const char kOrganization[] = "QIR";
const char kProgram[] = "qirview";

}  // namespace

TFormView::TFormView(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TFormView>()) {
  // Creates the widgets behind ui_, so it has to come before any use of them below.
  ui_->setupUi(this);
  ProgressIndexing = new QProgressBar(this);
  ProgressIndexing->setMaximumWidth(220);
  // Thousandths of the file, matching the value worked out in TimerIndexTimer.
  ProgressIndexing->setRange(0, 1000);
  ProgressIndexing->hide();
  LabelStatus = new QLabel(this);
  LabelStatus->setWordWrap(true);
  ButtonReopen = new QPushButton(tr("Reopen"), this);
  ButtonReopen->setToolTip(ui_->ActionReopen->toolTip());
  ButtonReopen->hide();
  statusBar()->addWidget(LabelStatus, 1);
  statusBar()->addPermanentWidget(ButtonReopen);
  statusBar()->addPermanentWidget(ProgressIndexing);
  ui_->Splitter->setStretchFactor(0, 4);
  ui_->Splitter->setStretchFactor(1, 1);
  connect(ui_->ActionOpen, &QAction::triggered, this, &TFormView::ActionOpenTriggered);
  connect(ui_->ActionReopen, &QAction::triggered, this, &TFormView::ActionReopenTriggered);
  // The button triggers the action rather than the slot, so both take the same path.
  connect(ButtonReopen, &QPushButton::clicked, ui_->ActionReopen, &QAction::trigger);
  connect(ui_->ActionQuit, &QAction::triggered, this, &QWidget::close);
  connect(ui_->ButtonZoomSelection, &QPushButton::clicked, this,
          &TFormView::ButtonZoomSelectionClick);
  connect(ui_->ButtonFit, &QPushButton::clicked, this, &TFormView::ButtonFitClick);
  AddExportButtons();
  connect(ui_->CheckBoxFollow, &QCheckBox::toggled, this, &TFormView::CheckBoxFollowToggled);
  connect(ui_->EditFind, &QLineEdit::textChanged, this, &TFormView::EditFindTextChanged);
  connect(ui_->EditFind, &QLineEdit::returnPressed, this, &TFormView::EditFindReturnPressed);
  connect(ui_->ListBoxText, &QListWidget::itemClicked, this, &TFormView::ListBoxTextItemClicked);
  connect(ui_->TraceView, &TTraceView::SelectionChanged, this,
          &TFormView::TraceViewSelectionChanged);
  connect(ui_->TraceView, &TTraceView::PointerMoved, this, &TFormView::ShowReadout);
  connect(ui_->TraceView, &TTraceView::CursorsChanged, this, &TFormView::ShowReadout);
  connect(ui_->ListLines, &QListWidget::itemChanged, this, &TFormView::ApplyLines);
  // Reordering rows changes no item, so itemChanged alone would miss a new order.
  connect(ui_->ListLines->model(), &QAbstractItemModel::rowsMoved, this, &TFormView::ApplyLines);
  connect(ui_->ButtonLineUp, &QPushButton::clicked, this, [this] { MoveLine(-1); });
  connect(ui_->ButtonLineDown, &QPushButton::clicked, this, [this] { MoveLine(1); });
  connect(&decoding_, &TLineDecoding::Ready, this, &TFormView::DecodedReady);
  connect(&decoding_, &TLineDecoding::Failed, this, [this] {
    ui_->LabelDecoding->setText(tr("Cannot read the debug file again to decode its lines"));
  });
  connect(ui_->ListFindings, &QListWidget::itemClicked, this,
          [this] { GoToFinding(ui_->ListFindings->currentRow()); });
  connect(ui_->ButtonExportEvents, &QPushButton::clicked, this,
          &TFormView::ButtonExportEventsClick);
  connect(ui_->ButtonUseRate, &QPushButton::clicked, this, [this] {
    // Unset means no search has answered yet, and 0 that one found no rate; neither touches the
    // box. Accepting an offer changes the box with settingRate_ false, so the rate is kept for
    // this file just like a typed one.
    if (rateOffered_ && *rateOffered_)
      ui_->SpinSampleRate->setValue(static_cast<int>(*rateOffered_));
  });
  connect(&TimerIndex, &QTimer::timeout, this, &TFormView::TimerIndexTimer);
  connect(&stats_, &TSelectionStats::Ready, this, &TFormView::SelectionStatsReady);
  connect(&stats_, &TSelectionStats::Failed, this, [this] {
    ui_->LabelSelection->setText(selectionHeading_ + "\n" + tr("Cannot read the debug file again"));
  });
  QSettings settings(kOrganization, kProgram);
  // With nothing saved yet the byte array is empty and restoreGeometry returns false, so a first
  // start is sized to the screen instead.
  if (!restoreGeometry(settings.value("geometry").toByteArray())) FitToScreen();
  // The range goes first, because setValue clamps to the range in force. Its lower end of 1 also
  // keeps the divisions by the rate away from zero.
  ui_->SpinSampleRate->setRange(1, kMostSampleRate);
  ui_->SpinSampleRate->setValue(
      settings.value("sampleRate", static_cast<int>(qir::kDebugSampleRate)).toInt());
  // The view is told by hand because valueChanged is connected only on the next line. Connected
  // earlier, the restored rate would pass through SpinSampleRateChanged and be saved again as if
  // typed.
  ui_->TraceView->SetSampleRate(ui_->SpinSampleRate->value());
  connect(ui_->SpinSampleRate, &QSpinBox::valueChanged, this, &TFormView::SpinSampleRateChanged);
}

// Turns a count of samples into seconds at the rate in the box: 12000 samples at 8000 a second
// give "1.500 s".
QString TFormView::Seconds(double samples) const {
  return QString::number(samples / ui_->SpinSampleRate->value(), 'f', 3) + " s";
}

// Samples keep their numbers when the rate changes, but their times do not, so each text holding a
// time is written again. The findings follow later, when the new decoding arrives in DecodedReady.
void TFormView::SpinSampleRateChanged(int rate) {
  // TakeFileRate sets settingRate_ while it puts a file's kept rate in the box; that must not
  // replace the general rate used for files without one.
  if (!settingRate_) {
    QSettings settings(kOrganization, kProgram);
    settings.setValue("sampleRate", rate);
    // Typed for this file: it comes back with the file.
    if (!identity_.isEmpty()) settings.setValue("fileRates/" + identity_, rate);
  }
  // The offer is shown only while it differs from the box, so it goes once taken and returns if
  // the user moves away from it.
  ui_->ButtonUseRate->setVisible(rateOffered_ && *rateOffered_ &&
                                 *rateOffered_ != static_cast<uint32_t>(rate));
  ui_->TraceView->SetSampleRate(rate);
  if (!index_) return;
  for (int i = 0; i < ui_->ListBoxText->count(); ++i)
    ui_->ListBoxText->item(i)->setText(NoteRowText(static_cast<size_t>(i)));
  EditFindTextChanged(ui_->EditFind->text());
  if (ui_->TraceView->HasSelection()) TraceViewSelectionChanged();
  ShowReadout();
  // While the timer runs, the status line belongs to the reading; false keeps an error already
  // told from popping up again.
  if (!TimerIndex.isActive()) ShowEndStatus(false);
  // During reading no run is asked for here: TimerIndexTimer starts them as the file grows, and
  // once more at the end, with the rate then in the box.
  if (index_->State() != qir::TDebugIndex::TState::Reading) DecodeLines();
}

// The worker uses this object and its stop flag, and destroying a std::thread that is still
// joinable ends the program, so it is joined first.
TFormView::~TFormView() { StopRateSearch(); }

void TFormView::FitToScreen() {
  const QScreen* s = screen();
  if (!s) return;
  // Room for the frame the window manager adds, which the window cannot
  // know before it is shown.
  const QSize room = s->availableGeometry().size() - QSize(16, 48);
  // The minimum size is applied last and so wins over the screen: on a very small screen the
  // window may stick out, but its contents keep their least size.
  resize(size().boundedTo(room).expandedTo(minimumSizeHint()));
}

void TFormView::closeEvent(QCloseEvent* e) {
  QSettings(kOrganization, kProgram).setValue("geometry", saveGeometry());
  QMainWindow::closeEvent(e);
}

// ---- Opening and indexing --------------------------------------------------

bool TFormView::OpenFile(const QString& path) {
  // The timer, the statistics and the decoding of the previous file are halted before index_ is
  // replaced further down, so that nothing goes on working for the old capture.
  TimerIndex.stop();
  stats_.Cancel();
  decoding_.Reset();
  decoded_.reset();
  ui_->TraceView->SetDecoded(nullptr);
  ui_->ListFindings->clear();
  ui_->ButtonExportEvents->setEnabled(false);
  ui_->LabelDecoding->setText(tr("The lines are decoded once the file is read."));
  ui_->LabelSelection->clear();
  // The view holds a plain pointer it does not own. It has to let go before the assignment to
  // index_ destroys the old index, or a repaint would read freed memory.
  ui_->TraceView->SetIndex(nullptr);
  ui_->ListBoxText->clear();
  // Counts the notes already in the text list, so it goes back to zero together with the list.
  listed_ = 0;
  index_ = std::make_unique<qir::TDebugIndex>(path.toStdString());
  path_ = path;
  ButtonReopen->hide();
  ui_->ActionReopen->setEnabled(true);
  ui_->TraceView->SetNotice(QString());
  FillExportLines();
  ShowReadout();
  setWindowTitle(tr("QIR Debug Viewer") + " - " + QFileInfo(path).fileName());
  RememberFolder(path);
  // The index can be Failed straight after construction. The view then keeps no index and the
  // timer is not started.
  if (index_->State() == qir::TDebugIndex::TState::Failed) {
    ShowError(QString::fromStdString(index_->Message()));
    return false;
  }
  ui_->TraceView->SetIndex(index_.get());
  ProgressIndexing->setValue(0);
  ProgressIndexing->show();
  // Both resets make the first tick of the new file refresh the window at once instead of waiting
  // out kGrowMs.
  grown_ = false;
  sinceGrown_.invalidate();
  LabelStatus->setText(tr("Reading %1…").arg(QFileInfo(path).fileName()));
  // Called before the first step, so that a rate kept for this file is in the box when decoding
  // starts.
  TakeFileRate();
  // An interval of zero fires whenever the event loop has nothing else waiting, so reading goes at
  // full speed between the user's actions.
  TimerIndex.start(0);
  return true;
}

// One slice of reading. It also serves as the poll of a file being followed: the timer then stays
// on with a longer interval, and each tick tries another step.
void TFormView::TimerIndexTimer() {
  using TState = qir::TDebugIndex::TState;
  QElapsedTimer clock;
  clock.start();
  TState state;
  // Takes at least one step, then goes on until the slice is used up or the index leaves Reading.
  do state = index_->Step(kStepInput);
  while (state == TState::Reading && clock.elapsed() < kStepMs);
  // The first samples are shown at once, then the picture grows now and then.
  const bool firstPicture = !grown_ && index_->Samples() > 0;
  // Refreshes for the first samples, then every kGrowMs, and always when the index is no longer
  // Reading, so the last samples read are not left undrawn.
  if (state != TState::Reading || firstPicture || !sinceGrown_.isValid() ||
      sinceGrown_.elapsed() >= kGrowMs) {
    grown_ = grown_ || firstPicture;
    sinceGrown_.start();
    const uint64_t size = index_->FileSize();
    // With 3 MiB read of 4 MiB this gives 750. A size of 0 shows no progress instead of dividing
    // by it.
    ProgressIndexing->setValue(size ? static_cast<int>(1000 * index_->FileBytesRead() / size) : 0);
    ui_->TraceView->IndexGrew();
    AddNewAnnotations();
    FillExportLines();
    // The decoders follow the index on cores of their own, rather than
    // reading the whole file again once it is indexed.
    if (state == TState::Reading && !decoding_.Busy()) DecodeLines();
  }
  // Sets the interval back to zero, since a followed file that has more to read may come here with
  // kFollowMs still in force.
  if (state == TState::Reading) return TimerIndex.setInterval(0);
  // Asked for even while the decoders are busy, unlike the run above: the run under way may have
  // begun before the last samples were read.
  DecodeLines();
  if (state == TState::AtEnd && ui_->CheckBoxFollow->isChecked()) {
    // A capture writes whole 64 KiB blocks: a new one holds no header yet.
    const QString name = QFileInfo(path_).fileName();
    LabelStatus->setText(
        index_->HaveHeader()
            ? tr("%1: %2 so far. The file ends before its final block (a capture still being "
                 "written, or one cut short): shown up to its last whole block, following it "
                 "for more.")
                  .arg(name, Seconds(double(index_->Samples())))
            : tr("%1 holds no whole block yet: waiting for the capture to write one.").arg(name));
    // The timer keeps running, so ShowEnd is not reached while a file is followed; unticking the
    // box gets there through CheckBoxFollowToggled.
    return TimerIndex.setInterval(kFollowMs);
  }
  ShowEnd();
}

void TFormView::ActionReopenTriggered() {
  if (!path_.isEmpty()) OpenFile(path_);
}

// Stops the timer, so errors are told in a box once for each end of reading and not at every tick.
void TFormView::ShowEnd() {
  TimerIndex.stop();
  ProgressIndexing->hide();
  ShowEndStatus(true);
}

// The status line once the file is read; `tell` also says what went wrong
// in a message box.
void TFormView::ShowEndStatus(bool tell) {
  using TState = qir::TDebugIndex::TState;
  const QString name = QFileInfo(path_).fileName();
  // A left-to-right mark first: a name in Persian would otherwise make the
  // whole line read right to left.
  const QString what = tr("%1: %2 line(s), %3, %4 text line(s)")
                           .arg(QChar(0x200E) + name)
                           .arg(index_->Traces())
                           .arg(Seconds(double(index_->Samples())))
                           .arg(index_->Annotations().size());
  const QString message = QString::fromStdString(index_->Message());
  // Tested before the header: a file replaced before its header was read would otherwise be
  // reported as one that cannot be shown.
  if (index_->State() == TState::Replaced) {
    // Not an error of this file: what was read of it is still right.
    const QString replaced =
        tr("%1 was replaced while it was read. %2 What was read of it stays in view; Reopen "
           "reads the new file.")
            .arg(name, message);
    LabelStatus->setText(replaced);
    // The notice stays over the traces until OpenFile clears it.
    ui_->TraceView->SetNotice(replaced);
    ButtonReopen->show();
  } else if (!index_->HaveHeader()) {
    if (tell) ShowError(tr("Cannot show %1: %2").arg(name, message));
    LabelStatus->setText(message);
  } else if (index_->State() == TState::Failed) {
    if (tell) ShowError(tr("%1 is damaged: %2").arg(name, message));
    LabelStatus->setText(what + " - " + message);
  } else if (index_->State() == TState::AtEnd) {
    LabelStatus->setText(what + " - " + message);
  } else {
    LabelStatus->setText(what);
  }
}

// Only AtEnd needs action. During Reading the timer is already running and looks at the box when
// it gets to the end; in the other states there is nothing more to follow.
void TFormView::CheckBoxFollowToggled(bool on) {
  if (!index_) return;
  if (on && index_->State() == qir::TDebugIndex::TState::AtEnd) TimerIndex.start(0);
  else if (!on && index_->State() == qir::TDebugIndex::TState::AtEnd) ShowEnd();
}

void TFormView::ShowError(const QString& text) {
  // One box at a time: a new error takes the place of the one still open.
  if (message_) message_->close();
  message_ = new QMessageBox(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
  message_->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, unlike exec(), so the caller carries on while the box is up.
  message_->open();
}

void TFormView::ActionOpenTriggered() {
  const QString path = QFileDialog::getOpenFileName(
      this, tr("Open debug file"),
      QSettings(kOrganization, kProgram)
          .value("lastFolder", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
          .toString(),
      kFilter);
  if (!path.isEmpty()) OpenFile(path);
}

void TFormView::RememberFolder(const QString& file) {
  QSettings(kOrganization, kProgram).setValue("lastFolder", QFileInfo(file).absolutePath());
}

void TFormView::dragEnterEvent(QDragEnterEvent* e) {
  // Only the first URL counts, as dropEvent opens just that one. With an empty list value(0) gives
  // an empty URL, which is not a local file, so the drag is not accepted.
  if (e->mimeData()->hasUrls() && e->mimeData()->urls().value(0).isLocalFile())
    e->acceptProposedAction();
}

void TFormView::dropEvent(QDropEvent* e) { OpenFile(e->mimeData()->urls().value(0).toLocalFile()); }

QString TFormView::StatusText() const { return LabelStatus->text(); }

// ---- The text list and the find box -----------------------------------------

void TFormView::AddNewAnnotations() {
  // Row i of the list is note i, and listed_ is the next note to add. RowMatches and the rewriting
  // of rows rely on this, so the find box hides rows and never removes them.
  const auto& notes = index_->Annotations();
  if (listed_ == notes.size()) return;
  const QString find = ui_->EditFind->text();
  for (; listed_ < notes.size(); ++listed_) {
    auto* item = new QListWidgetItem(NoteRowText(listed_));
    // The row carries its sample, so a click can jump there without going back to the notes.
    item->setData(Qt::UserRole,
                  QVariant::fromValue<qulonglong>(index_->SampleOfWord(notes[listed_].endWord)));
    ui_->ListBoxText->addItem(item);
    // An item's hidden state belongs to the list it is in, so it is set after addItem. New rows
    // thus obey the text already in the find box.
    item->setHidden(!RowMatches(static_cast<int>(listed_), find));
  }
  // Laid out now: a row added drops the list's layout until a later turn
  // of the event loop, and while the file is read the next step comes
  // first, so the list would be painted without rows.
  ui_->ListBoxText->doItemsLayout();
}

// Matches the note's text only, not the time shown before it, and ignores case; an empty search
// matches every row.
bool TFormView::RowMatches(int row, const QString& find) const {
  return find.isEmpty() ||
         QString::fromLatin1(index_->Annotations()[static_cast<size_t>(row)].text.c_str())
             .contains(find, Qt::CaseInsensitive);
}

QString TFormView::NoteRowText(size_t note) const {
  const qir::TAnnotation& a = index_->Annotations()[note];
  return Seconds(double(index_->SampleOfWord(a.endWord))) + "  " +
         QString::fromLatin1(a.text.c_str());
}

void TFormView::EditFindTextChanged(const QString& text) {
  if (!index_) return;
  for (int i = 0; i < ui_->ListBoxText->count(); ++i)
    ui_->ListBoxText->item(i)->setHidden(!RowMatches(i, text));
}

void TFormView::EditFindReturnPressed() {
  const int n = ui_->ListBoxText->count();
  const int from = ui_->ListBoxText->currentRow();
  for (int k = 1; k <= n; ++k) {
    // Starts after the current row and wraps round, trying the current row last. With 5 rows and
    // none current, from is -1 and the first try is (-1 + 1 + 5) % 5 = 0; from row 4 it is 10 % 5
    // = 0 again. An empty list never gets here, so n is not 0.
    const int row = (from + k + n) % n;
    if (!ui_->ListBoxText->item(row)->isHidden()) return GoToRow(row);
  }
  LabelStatus->setText(tr("No text line holds \"%1\".").arg(ui_->EditFind->text()));
}

void TFormView::ListBoxTextItemClicked() { GoToRow(ui_->ListBoxText->currentRow()); }

void TFormView::GoToRow(int row) {
  QListWidgetItem* item = ui_->ListBoxText->item(row);
  // Without a current row the number is -1 and item() returns null.
  if (!item) return;
  ui_->ListBoxText->setCurrentRow(row);
  ui_->TraceView->CenterOn(item->data(Qt::UserRole).toULongLong(),
                           kJumpSeconds * ui_->SpinSampleRate->value());
}

// ---- Selection and export --------------------------------------------------

void TFormView::ButtonZoomSelectionClick() { ui_->TraceView->ZoomToSelection(); }
void TFormView::ButtonFitClick() { ui_->TraceView->Fit(); }

// Shows the heading at once and leaves the figures to stats_. The heading is kept in
// selectionHeading_ so that the Ready and Failed handlers can put their own text under it.
void TFormView::TraceViewSelectionChanged() {
  const TTraceView* v = ui_->TraceView;
  if (!index_) return;
  selectionHeading_ = tr("Selection: %1 from %2")
                          .arg(Seconds(double(v->SelectionEnd() - v->SelectionFirst())),
                               Seconds(double(v->SelectionFirst())));
  ui_->LabelSelection->setText(selectionHeading_ + "\n" + tr("Working out its statistics…"));
  // The export box lists the traces in index order, so a trace's number is also its row there,
  // whatever order the view shows them in.
  ui_->ComboExportLine->setCurrentIndex(static_cast<int>(v->SelectionTrace()));
  stats_.Start(qir::SpanAnalysis(*index_, v->SelectionFirst(), v->SelectionEnd()));
}

void TFormView::SelectionStatsReady(const std::shared_ptr<const qir::TDebugAnalysis>& analysis) {
  const qir::TDebugAnalysis& a = *analysis;
  QString text = selectionHeading_;
  for (unsigned t = 0; t < index_->Traces(); ++t) {
    const unsigned line = index_->LineOfTrace(t);
    // Statistics are stored by the box's line, not by trace, hence the LineOfTrace lookup.
    // Skipping a line without samples also keeps n below from being zero.
    if (line >= a.stats.size() || a.stats[line].samples == 0) continue;
    const qir::TLineStats& s = a.stats[line];
    // The RMS is taken about level 0, not about the mean: samples 3 and -4 have mean -0.50 and a
    // sum of squares of 25, so RMS is the root of 25 / 2, 3.54.
    const double n = double(s.samples);
    text += tr("\nL%1: min %2, max %3, mean %4, RMS %5")
                .arg(line + 1)
                .arg(s.min)
                .arg(s.max)
                .arg(double(s.sum) / n, 0, 'f', 2)
                .arg(std::sqrt(s.sumSquares / n), 0, 'f', 2);
    // The test below asks whether there is an average, not whether it is nonzero, so an average of
    // 0 is still shown.
    const std::optional<uint64_t> average = s.MeasurementAverage();
    text += average ? tr(", %1 measurement(s), average %2").arg(s.measurements).arg(*average)
                    : tr(", no measurements");
  }
  ui_->LabelSelection->setText(text);
}

// Without a selection the part in view is exported, from its left edge to the sample at column
// `width`; the casts cut off fractions of a sample.
std::pair<uint64_t, uint64_t> TFormView::ExportSpan() const {
  const TTraceView* v = ui_->TraceView;
  if (v->HasSelection()) return {v->SelectionFirst(), v->SelectionEnd()};
  const qir::TViewport& view = v->Viewport();
  return {static_cast<uint64_t>(view.first), static_cast<uint64_t>(view.SampleAt(view.width))};
}

bool TFormView::Export(const qir::TExportFormat& format, const QString& path, QString& error) {
  // The comma sets the caller's error text and then returns false. No box is opened here;
  // ButtonExportClick shows the text.
  if (!index_) return error = tr("No file is open."), false;
  const auto [first, end] = ExportSpan();
  const qir::TExportChoice choice{index_->LineOfTrace(ExportTrace()),
                                  static_cast<uint32_t>(ui_->SpinSampleRate->value())};
  std::string why;
  if (!qir::ExportSpan(format, *index_, first, end, choice, path.toStdString(), why))
    return error = QString::fromStdString(why), false;
  return true;
}

unsigned TFormView::ExportTrace() const {
  // An empty box has index -1, which becomes trace 0.
  return static_cast<unsigned>(std::max(0, ui_->ComboExportLine->currentIndex()));
}

void TFormView::FillExportLines() {
  QComboBox* combo = ui_->ComboExportLine;
  const unsigned traces = index_ && index_->HaveHeader() ? index_->Traces() : 0;
  // This runs at each refresh during reading. Leaving when the count is unchanged keeps the user's
  // export line, ticks and order of lines; before the header is read the count is 0 and both lists
  // are emptied.
  if (static_cast<unsigned>(combo->count()) == traces) return;
  combo->clear();
  for (unsigned t = 0; t < traces; ++t)
    combo->addItem(QStringLiteral("L%1").arg(index_->LineOfTrace(t) + 1));
  combo->setEnabled(traces > 1);
  // The lines shown, all of them in order, with the file.
  const QSignalBlocker quiet(ui_->ListLines);
  ui_->ListLines->clear();
  for (unsigned t = 0; t < traces; ++t) {
    auto* item = new QListWidgetItem(QStringLiteral("L%1").arg(index_->LineOfTrace(t) + 1));
    // The trace number travels with the row, because rows can be moved and their position then no
    // longer tells the trace.
    item->setData(Qt::UserRole, t);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Rows that accept no drop make a drag land between rows, so it reorders them instead of
    // overwriting one.
    item->setFlags(item->flags() & ~Qt::ItemIsDropEnabled);
    item->setCheckState(Qt::Checked);
    ui_->ListLines->addItem(item);
  }
}

// ---- Lines shown, the pointer and the cursors -------------------------------

void TFormView::ApplyLines() {
  // The ticked rows from top to bottom become the traces shown, in that order.
  std::vector<unsigned> shown;
  for (int i = 0; i < ui_->ListLines->count(); ++i) {
    const QListWidgetItem* item = ui_->ListLines->item(i);
    if (item->checkState() == Qt::Checked) shown.push_back(item->data(Qt::UserRole).toUInt());
  }
  ui_->TraceView->SetShownTraces(shown);
  ShowReadout();
}

void TFormView::MoveLine(int by) {
  QListWidget* list = ui_->ListLines;
  const int row = list->currentRow(), to = row + by;
  if (row < 0 || to < 0 || to >= list->count()) return;
  {
    const QSignalBlocker quiet(list);
    // `to` counts in the list after the row is taken out. Moving row 0 of L1, L2, L3 down leaves
    // L2, L3, and inserting at 1 gives L2, L1, L3.
    list->insertItem(to, list->takeItem(row));
    list->setCurrentRow(to);
  }
  // Taking and inserting a row is not reported as a move, so the new order is applied by hand,
  // once the list is complete again.
  ApplyLines();
}

QString TFormView::LineName(unsigned trace) const {
  return QStringLiteral("L%1").arg(index_->LineOfTrace(trace) + 1);
}

// Builds up to four rows: the pointer, cursor A, cursor B and, with both cursors set, their
// difference. It is called for pointer and cursor signals and after changes of file, rate or lines
// shown.
void TFormView::ShowReadout() {
  const TTraceView* v = ui_->TraceView;
  if (!index_ || !index_->HaveHeader() || index_->Samples() == 0)
    return ui_->LabelReadout->setText(
        tr("Double-click (or 1, 2) sets cursors A and B; Esc clears them."));
  QStringList rows;
  if (const std::optional<double> x = v->PointerX()) {
    QStringList levels;
    for (unsigned t : v->ShownTraces()) {
      const TTraceView::TLevel l = v->LevelAt(t, *x);
      if (!l.known) continue;
      // Zoomed out, a column covers many samples and its lowest and highest are shown as a range;
      // equal ends give a single number.
      levels << LineName(t) + " " +
                    (l.min == l.max ? QString::number(l.min)
                                    : QStringLiteral("%1…%2").arg(l.min).arg(l.max));
    }
    rows << tr("At %1: %2").arg(v->TimeText(double(v->SampleOfX(*x))), levels.join(", "));
  }
  const std::optional<uint64_t> a = v->Cursor(0), b = v->Cursor(1);
  for (int k = 0; k < 2; ++k) {
    const std::optional<uint64_t> c = v->Cursor(k);
    if (!c) continue;
    QStringList levels;
    for (unsigned t : v->ShownTraces())
      if (const auto l = v->CursorLevel(k, t)) levels << LineName(t) + " " + QString::number(*l);
    rows << tr("%1 %2: %3").arg(k == 0 ? "A" : "B", v->TimeText(double(*c)), levels.join(", "));
  }
  if (a && b) {
    // Converted before subtracting, as unsigned numbers would wrap when B lies before A. With A at
    // 8000 and B at 6000 and 8000 samples a second, this is -0.25 s, and the row gives -4.000 Hz.
    const double dt = (double(*b) - double(*a)) / ui_->SpinSampleRate->value();
    QString row = tr("Δt %1 s").arg(dt, 0, 'f', 6);
    // Both cursors on one sample have no frequency, so that part is left out.
    if (dt != 0) row += tr(", 1/Δt %1 Hz").arg(1 / dt, 0, 'f', 3);
    for (unsigned t : v->ShownTraces()) {
      const auto la = v->CursorLevel(0, t), lb = v->CursorLevel(1, t);
      // B minus A, like the time, and only for a line whose level could be read at both cursors.
      if (la && lb) row += tr(", Δ%1 %2").arg(LineName(t)).arg(*lb - *la);
    }
    rows << row + " " + TTraceView::LevelUnit();
  }
  if (rows.isEmpty()) rows << tr("Double-click (or 1, 2) sets cursors A and B; Esc clears them.");
  ui_->LabelReadout->setText(rows.join("\n"));
}

QString TFormView::AskSavePath(const QString& title, const QString& filter, const QString& suffix) {
  // Proposes a name beside the capture. Only the last extension is dropped, so "a.b.qird" with
  // suffix ".csv" becomes "a.b.csv".
  const QString start =
      QFileInfo(path_).absolutePath() + "/" + QFileInfo(path_).completeBaseName() + suffix;
  const QString path = QFileDialog::getSaveFileName(this, title, start, filter);
  if (!path.isEmpty()) RememberFolder(path);
  return path;
}

void TFormView::AddExportButtons() {
  QHBoxLayout* row = ui_->LayoutExport;
  // Inserting at the combo box's place pushes it to the right, so the buttons stand before it in
  // the order of the formats.
  int at = row->indexOf(ui_->ComboExportLine);
  for (const qir::TExportFormat& format : qir::ExportFormats()) {
    auto* button = new QPushButton(tr("Export %1…").arg(format.name), this);
    button->setObjectName(QStringLiteral("ButtonExport%1").arg(format.name));
    row->insertWidget(at++, button);
    // The handler keeps a reference to the format, so the list from ExportFormats() has to outlive
    // the buttons.
    connect(button, &QPushButton::clicked, this, [this, &format] { ButtonExportClick(format); });
  }
}

void TFormView::ButtonExportClick(const qir::TExportFormat& format) {
  const QString name = format.name, suffix = format.suffix;
  const QString filter = tr("%1 File (*%2)").arg(name, suffix);
  QString path;
  if (format.oneLine) {
    if (ui_->ComboExportLine->count() == 0) return ShowError(tr("No line to export yet."));
    // The line is named where the file is chosen, and in its name.
    const QString line = ui_->ComboExportLine->currentText();
    path =
        AskSavePath(tr("Export line %1 as %2").arg(line.mid(1), name), filter, "-" + line + suffix);
  } else {
    path = AskSavePath(tr("Export as %1").arg(name), filter, suffix);
  }
  QString error;
  // An empty path means the dialog was cancelled, which is no error.
  if (!path.isEmpty() && !Export(format, path, error)) ShowError(error);
}

// ---- The file's sample rate -------------------------------------------------

QString TFormView::FileIdentity(const QString& path) {
  // Knows a file by a SHA-256 digest of its first 64 KiB rather than by its path, so a renamed or
  // moved capture finds its rate again. A file that is empty or cannot be opened has no identity,
  // and no rate is kept for it.
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  const QByteArray start = f.read(kIdentityBytes);
  if (start.isEmpty()) return QString();
  return QString::fromLatin1(QCryptographicHash::hash(start, QCryptographicHash::Sha256).toHex());
}

void TFormView::StopRateSearch() {
  // The new generation makes RateFound ignore a result already posted to the event loop, which the
  // flag and the join cannot call back.
  ++rateGeneration_;
  rateStop_ = true;
  if (rateWorker_.joinable()) rateWorker_.join();
  // Lowered only after the join; earlier, the worker could miss the request and search on.
  rateStop_ = false;
}

// Prefers the rate the user kept for this file; only without one is a search started, and its
// result is merely offered on a button.
void TFormView::TakeFileRate() {
  StopRateSearch();
  rateOffered_.reset();
  ui_->ButtonUseRate->hide();
  identity_ = FileIdentity(path_);
  const QVariant kept = identity_.isEmpty()
                            ? QVariant()
                            : QSettings(kOrganization, kProgram).value("fileRates/" + identity_);
  if (kept.isValid()) {
    // Marks the change as not typed, so it is not saved as the rate for other files.
    settingRate_ = true;
    ui_->SpinSampleRate->setValue(kept.toInt());
    settingRate_ = false;
    return;
  }
  // None typed for it: its own tones may tell, looked for beside the window.
  rateWorker_ = std::thread([this, path = path_.toStdString(), generation = rateGeneration_] {
    const qir::TRateOffer offer = qir::DetectSampleRate(
        path, {std::begin(qir::kKnownDebugRates), std::end(qir::kKnownDebugRates)},
        kRateSearchBytes, &rateStop_);
    // A search told to stop has no result worth posting.
    if (rateStop_) return;
    // Widgets may be touched only on the window's own thread, so the result is queued to run
    // there.
    QMetaObject::invokeMethod(
        this,
        [this, offer, generation] {
          // Read on the window's thread, where StopRateSearch also changes it, so a result for a
          // file opened earlier is dropped.
          if (generation == rateGeneration_) RateFound(offer.rate, offer.messages, offer.digits);
        },
        Qt::QueuedConnection);
  });
}

void TFormView::RateFound(uint32_t rate, size_t messages, size_t digits) {
  // Stored even when 0, which then stands for a search that found nothing.
  rateOffered_ = rate;
  if (!rate) return;
  ui_->ButtonUseRate->setText(tr("Use %1 samples per second").arg(rate));
  ui_->ButtonUseRate->setToolTip(
      tr("At %1 samples per second the file's signals decode: %2 caller-ID message(s), %3 DTMF "
         "digit(s)")
          .arg(rate)
          .arg(messages)
          .arg(digits));
  ui_->ButtonUseRate->setVisible(rate != static_cast<uint32_t>(ui_->SpinSampleRate->value()));
}

// ---- Decoded lines and findings ---------------------------------------------

void TFormView::DecodeLines() {
  if (!index_ || !index_->HaveHeader()) return;
  // Shown only until the first result of a file; later runs leave the last counts standing while
  // they work.
  if (!decoded_ && !decoding_.Busy()) ui_->LabelDecoding->setText(tr("Decoding the lines…"));
  decoding_.Decode(*index_, static_cast<uint32_t>(ui_->SpinSampleRate->value()));
}

void TFormView::DecodedReady(const std::shared_ptr<const TDecoded>& decoded) {
  // A run at a rate since changed: the next one follows.
  if (decoded->rate != static_cast<uint32_t>(ui_->SpinSampleRate->value())) return;
  // Kept during reading too, so ExportEvents has the latest result, although its button is enabled
  // only further down.
  decoded_ = decoded;
  // While the file is read the picture grows on its own clock; what the
  // decoders found so far shows with it at the end.
  if (index_ && index_->State() == qir::TDebugIndex::TState::Reading) return;
  ui_->TraceView->SetDecoded(decoded);
  size_t digits = 0, messages = 0;
  // The conditional picks which counter to raise; any event that is not a DTMF digit counts as a
  // caller-ID message.
  for (const qir::TLineEvent& e : decoded->events)
    (e.kind == qir::TLineEventKind::DtmfDigit ? digits : messages) += 1;
  ui_->LabelDecoding->setText(
      tr("%1 DTMF digit(s), %2 caller-ID message(s), %3 box report(s); %4 finding(s)")
          .arg(digits)
          .arg(messages)
          .arg(decoded->findings.reports.size())
          .arg(decoded->findings.findings.size()));
  ui_->ButtonExportEvents->setEnabled(true);
  FillFindings();
}

void TFormView::FillFindings() {
  ui_->ListFindings->clear();
  if (!decoded_) return;
  // Rows keep the order of the findings, since GoToFinding uses the row number as the index.
  for (const qir::TFinding& f : decoded_->findings.findings)
    ui_->ListFindings->addItem(Seconds(double(f.first)) + "  " + QString::fromStdString(f.Text()));
}

void TFormView::GoToFinding(int row) {
  if (!decoded_ || row < 0 || static_cast<size_t>(row) >= decoded_->findings.findings.size())
    return;
  const qir::TFinding& f = decoded_->findings.findings[static_cast<size_t>(row)];
  TTraceView* view = ui_->TraceView;
  const std::optional<unsigned> trace = view->TraceOfLine(f.line);
  // The burst with room around it, selected so its statistics show.
  const double span = double(f.last - f.first + 1);
  // Half the burst's length on each side, but at least 0.05 s. At 8000 samples a second a burst of
  // 80 samples gets 400 on each side, 880 in view; one of 8000 gets 4000, 16000 in view.
  const double room = std::max(span / 2, 0.05 * ui_->SpinSampleRate->value());
  view->CenterOn((f.first + f.last) / 2, span + 2 * room);
  // `last` belongs to the burst while Select takes an end past it, hence the 1 added. A line that
  // no trace shows is centred on but not selected.
  if (trace) view->Select(f.first, f.last + 1, *trace);
}

bool TFormView::ExportEvents(const QString& path, QString& error) {
  if (!decoded_) return error = tr("The lines are not decoded yet."), false;
  // Uses the rate the events were decoded at, not the one in the box, which may have changed
  // since.
  const std::string csv = qir::EventsCsv(decoded_->events, decoded_->findings, decoded_->rate);
  QFile f(path);
  // QFile buffers what is written, so a full disk may show up only at the flush; opening, the full
  // length and the flush are therefore all checked.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) ||
      !f.flush())
    return error = tr("Cannot write %1: %2").arg(path, f.errorString()), false;
  return true;
}

void TFormView::ButtonExportEventsClick() {
  const QString path =
      AskSavePath(tr("Export events and findings as CSV"), tr("CSV File (*.csv)"), "-events.csv");
  QString error;
  if (!path.isEmpty() && !ExportEvents(path, error)) ShowError(error);
}
