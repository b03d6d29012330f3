#include "UnitBenchLogic.h"

#include <algorithm>
#include <cstdio>

#include "ModelQuery.h"
#include "UnitCDC.h"
#include "UnitMainLogic.h"
#include "UpdateConsole.h"
#include "UpdateReport.h"
#include "Windows1252.h"
#include "qir/platform/Clock.h"

namespace qir::bench {

namespace {

// As long as the console's `list --query` waits by default.
constexpr unsigned kModelWaitMs = 1500;

// A host for the file's checks: their messages go to the view.
class TLoadHost : public THost {
 public:
  explicit TLoadHost(TBenchView& view) : view_(view) {}
  bool AskYesNo(const std::string&) override { return false; }
  void ShowMessage(MsgKind kind, const std::string& text) override {
    view_.ShowMessage(kind, text);
  }
  void ShowProgress(int32_t, int32_t) override {}
  void CloseProgress() override {}
  void ProcessMessages() override {}
  void SetBusyCursor(bool) override {}

 private:
  TBenchView& view_;
};

bool EndsWith(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  std::string end = text.substr(text.size() - tail.size());
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == tail;
}

}  // namespace

TBenchSystem RealSystem() {
  TBenchSystem s;
  s.list = [] {
    TStrings entries;
    TCDC::ListDevices(&entries);
    return entries;
  };
  s.queryModel = [](const std::string& entry) {
    const tool::TModelAnswer a = tool::QueryModel(entry, kModelWaitMs);
    return a.error.empty() ? a.model : "(" + a.error + ")";
  };
  s.awaitRestart = [](const std::string& entry, const std::function<bool()>& stopped) {
    return tool::AwaitRestartOf(entry, stopped);
  };
  return s;
}

std::string RunQuestion(const std::vector<TAskedBox>& boxes, const std::string& newVersion) {
  std::string text;
  for (const TAskedBox& b : boxes)
    text += b.entry + ": Old Version: " + Windows1252ToUtf8(b.oldVersion) +
            (b.sameVersion ? " (already has it: skipped)" : "") + "\r\n";
  return text + "New Version: " + Windows1252ToUtf8(newVersion) +
         "\r\n\r\nDo you want to continue?";
}

std::string ReportBase(std::string path) {
  // A save dialog may add its filter's extension to one typed: "r.csv.json".
  while (EndsWith(path, ".json") || EndsWith(path, ".csv"))
    path.erase(path.size() - (EndsWith(path, ".csv") ? 4 : 5));
  return path;
}

std::string StationQuestion(const std::string& newVersion) {
  return "Station: every checked box attached now and every box plugged in from now on is "
         "updated, without a question for each.\r\nNew Version: " +
         Windows1252ToUtf8(newVersion) + "\r\n\r\nDo you want to continue?";
}

std::string StateText(const TBenchRow& row) {
  if (row.running || row.ran) return BoxStateName(row.outcome.state);
  return row.attached ? "ready" : "not attached";
}

std::string ResultText(const TBenchRow& row) {
  if (!row.ran) return {};
  const TBoxOutcome& o = row.outcome;
  if (o.state == TBoxState::Updated && !o.restart.empty() && !o.back)
    return Windows1252ToUtf8(o.result) + " (restart: " + o.restart + ")";
  return Windows1252ToUtf8(o.result);
}

std::string SecondsText(const TBenchRow& row) {
  if (!row.ran) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s",
                static_cast<double>(row.outcome.endMs - row.outcome.startMs) / 1000);
  return text;
}

int Percent(const TBenchRow& row) {
  const TBoxOutcome& o = row.outcome;
  if (!row.running && !row.ran) return 0;
  // The file's last bytes are its check word, never sent: every record is.
  if (o.state == TBoxState::Updated) return 100;
  return o.size > 0 ? static_cast<int>(int64_t{o.position} * 100 / o.size) : 0;
}

TBench::TBench(TBenchView& view, TBenchSystem system) : view_(view), system_(std::move(system)) {}

TBench::~TBench() {
  *alive_ = false;
  {
    std::lock_guard lock(questionMutex_);
    closing_ = true;
    if (question_) {
      question_->set_value(false);
      question_ = nullptr;
    }
  }
  // A station's running boxes end now, as when their boxes stop answering.
  if (stationRun_) {
    stationRun_->Stop();
    stationRun_->Stop();
  }
  if (runner_.joinable()) runner_.join();
  for (std::thread& t : queries_) t.join();
}

void TBench::PostGuarded(std::function<void()> task) {
  view_.Post([alive = alive_, task = std::move(task)] {
    if (*alive) task();
  });
}

long TBench::RowOf(const std::string& entry) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].entry == entry) return static_cast<long>(i);
  return -1;
}

void TBench::Refresh() {
  const TStrings listed = system_.list ? system_.list() : TStrings{};
  auto isListed = [&](const std::string& e) {
    return std::find(listed.begin(), listed.end(), e) != listed.end();
  };
  bool rowsChanged = false;
  std::vector<size_t> changed;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const bool now = isListed(rows_[i].entry);
    if (now != rows_[i].attached) changed.push_back(i);
    rows_[i].attached = now;
  }
  const auto gone = std::remove_if(rows_.begin(), rows_.end(), [](const TBenchRow& r) {
    return !r.attached && !r.running && !r.ran;
  });
  rowsChanged = gone != rows_.end();
  rows_.erase(gone, rows_.end());
  for (const std::string& entry : listed) {
    if (RowOf(entry) >= 0) continue;
    TBenchRow row;
    row.entry = entry;
    row.serial = ParseDeviceEntry(entry).serial;
    rows_.push_back(row);
    rowsChanged = true;
    // The station opens a new box at once; a query would hold its channel.
    if (!stationRun_) QueryModel(entry);
  }
  if (rowsChanged) {
    view_.RowsChanged();
    return;
  }
  for (size_t i : changed) view_.RowChanged(i);
}

void TBench::QueryModel(const std::string& entry) {
  if (!system_.queryModel) return;
  queries_.emplace_back([this, entry, query = system_.queryModel] {
    std::string model = query(entry);
    PostGuarded([this, entry, model = std::move(model)] { OnModel(entry, model); });
  });
}

void TBench::OnModel(const std::string& entry, const std::string& model) {
  const long i = RowOf(entry);
  if (i < 0) return;
  rows_[static_cast<size_t>(i)].model = model;
  view_.RowChanged(static_cast<size_t>(i));
}

void TBench::SetChecked(size_t row, bool checked) {
  if (row >= rows_.size()) return;
  rows_[row].checked = checked;
  {
    // A running station follows the checks from its next look at the list.
    std::lock_guard lock(excludedMutex_);
    std::erase(excluded_, rows_[row].entry);
    if (!checked) excluded_.push_back(rows_[row].entry);
  }
  view_.RunChanged();  // whether Start can run
}

bool TBench::LoadFile(const std::string& path) {
  if (running_) return false;  // the run reads the file
  TLoadHost host(view_);
  const bool loaded = LoadUpdateFile(host, file_, path);
  filePath_ = loaded ? path : std::string();
  view_.RunChanged();
  return loaded;
}

std::string TBench::FileVersion() const { return Windows1252ToUtf8(file_.Version()); }

bool TBench::OpenReport(std::string& why) {
  report_ = std::make_unique<tool::TUpdateReport>(reportPath_ + ".json", reportPath_ + ".csv",
                                                  runFileVersion_);
  if (report_->Open(why)) return true;
  report_.reset();
  return false;
}

bool TBench::SetReport(const std::string& path, std::string& why) {
  const std::string before = reportPath_;
  reportPath_ = ReportBase(path);
  if (!ranOnce_) return true;
  if (!OpenReport(why)) {
    reportPath_ = before;
    return false;
  }
  for (const TBoxOutcome& o : ended_) report_->Add(o);
  return true;
}

bool TBench::CanStart() const {
  if (running_ || !file_.IsLoaded()) return false;
  if (station_) return true;  // boxes may come later
  return std::any_of(rows_.begin(), rows_.end(),
                     [](const TBenchRow& r) { return r.checked && r.attached; });
}

bool TBench::OpenRunReport() {
  runFileVersion_ = file_.Version();
  report_.reset();
  if (reportPath_.empty()) return true;
  std::string why;
  if (OpenReport(why)) return true;
  view_.ShowMessage(MsgKind::Error, why);
  return false;
}

// A box's model query holds its channel: the run waits for the queries.
void TBench::StartRunner(std::function<void()> run) {
  ended_.clear();
  running_ = true;
  ranOnce_ = true;
  runStartMs_ = platform::Clock().NowMs();
  if (runner_.joinable()) runner_.join();  // the last run's, which has ended
  runner_ = std::thread([this, run = std::move(run), queries = std::move(queries_)]() mutable {
    for (std::thread& t : queries) t.join();
    run();
    PostGuarded([this] { OnRunEnded(); });
  });
  queries_.clear();
  view_.RowsChanged();
  view_.RunChanged();
}

void TBench::SetStation(bool on) {
  if (running_) return;
  station_ = on;
  view_.RunChanged();
}

void TBench::Start() {
  if (!CanStart()) return;
  if (station_) {
    StartStation();
    return;
  }
  if (!OpenRunReport()) return;
  run_ = TManyUpdate();
  for (TBenchRow& r : rows_) {
    if (!r.checked || !r.attached) continue;
    r.running = true;
    r.ran = false;
    r.outcome = TBoxOutcome();
    r.outcome.entry = r.entry;
    run_.entries.push_back(r.entry);
  }
  run_.skipSame = skipSame_;
  run_.ask = [this](const std::vector<TAskedBox>& boxes, const std::string& newVersion) {
    return AskFromRun(boxes, newVersion);
  };
  run_.onEvent = [this](size_t, const TBoxOutcome& o) { PostGuarded([this, o] { OnEvent(o); }); };
  if (system_.awaitRestart)
    run_.awaitRestart = [wait = system_.awaitRestart](const std::string& entry) {
      return wait(entry, {});
    };
  run_.makeChannel = system_.makeChannel;
  StartRunner([this] { RunUpdateMany(file_, run_); });
}

void TBench::StartStation() {
  if (!view_.AskYesNo(StationQuestion(file_.Version()))) return;
  if (!OpenRunReport()) return;
  {
    std::lock_guard lock(excludedMutex_);
    excluded_.clear();
    for (const TBenchRow& r : rows_)
      if (!r.checked) excluded_.push_back(r.entry);
  }
  TStationOptions options;
  options.answer = true;
  options.skipSame = skipSame_;
  options.onEvent = [this](size_t, const TBoxOutcome& o) {
    PostGuarded([this, o] { OnEvent(o); });
  };
  options.awaitRestart = system_.awaitRestart;
  options.makeChannel = system_.makeChannel;
  options.clock = system_.stationClock;
  options.listDevices = [this] {
    TStrings listed = system_.list ? system_.list() : TStrings{};
    std::lock_guard lock(excludedMutex_);
    std::erase_if(listed, [&](const std::string& e) {
      return std::find(excluded_.begin(), excluded_.end(), e) != excluded_.end();
    });
    return listed;
  };
  stationRun_ = std::make_unique<TStation>(file_, std::move(options));
  StartRunner([station = stationRun_.get()] { station->Run(); });
}

void TBench::StopStation() {
  if (!stationRun_ || stationRun_->Stops() > 0) return;
  stationRun_->Stop();
  view_.RunChanged();
}

bool TBench::AskFromRun(const std::vector<TAskedBox>& boxes, const std::string& newVersion) {
  std::promise<bool> answer;
  std::future<bool> answered = answer.get_future();
  {
    std::lock_guard lock(questionMutex_);
    if (closing_) return false;
    questionText_ = RunQuestion(boxes, newVersion);
    question_ = &answer;
  }
  PostGuarded([this] { AnswerQuestion(); });
  return answered.get();
}

void TBench::AnswerQuestion() {
  std::string text;
  {
    std::lock_guard lock(questionMutex_);
    if (!question_) return;
    text = questionText_;
  }
  const bool yes = view_.AskYesNo(text);
  std::lock_guard lock(questionMutex_);
  if (!question_) return;
  question_->set_value(yes);
  question_ = nullptr;
}

void TBench::OnEvent(const TBoxOutcome& outcome) {
  long found = RowOf(outcome.entry);
  if (found < 0) {
    // A box the station saw before the window's list did.
    TBenchRow row;
    row.entry = outcome.entry;
    row.serial = ParseDeviceEntry(outcome.entry).serial;
    rows_.push_back(row);
    found = static_cast<long>(rows_.size() - 1);
    view_.RowsChanged();
  }
  TBenchRow& row = rows_[static_cast<size_t>(found)];
  const bool started = !row.running;
  row.outcome = outcome;
  row.running = !IsEnd(outcome.state);
  if (row.running) row.ran = false;
  if (IsEnd(outcome.state)) {
    row.running = false;
    row.ran = true;
    ended_.push_back(outcome);
    if (report_) report_->Add(outcome);
    // A box the station updated as it appeared was not asked its model yet.
    if (row.model.empty()) QueryModel(row.entry);
  }
  view_.RowChanged(static_cast<size_t>(found));
  if (started || IsEnd(outcome.state)) view_.RunChanged();  // the summary counts it
}

void TBench::OnRunEnded() {
  running_ = false;
  runEndMs_ = platform::Clock().NowMs();
  if (runner_.joinable()) runner_.join();
  stationRun_.reset();
  view_.RunChanged();
}

std::string TBench::Summary() const {
  if (!ranOnce_) return {};
  size_t updated = 0, failed = 0, skipped = 0;
  for (const TBoxOutcome& o : ended_) {
    updated += o.state == TBoxState::Updated;
    failed += o.state == TBoxState::Failed;
    skipped += o.state == TBoxState::Skipped;
  }
  std::string text = std::to_string(updated) + " updated, " + std::to_string(failed) + " failed, " +
                     std::to_string(skipped) + " skipped";
  if (running_) {
    const auto going =
        std::count_if(rows_.begin(), rows_.end(), [](const TBenchRow& r) { return r.running; });
    return text + ", " + std::to_string(going) + " running" +
           (!stationRun_        ? ""
            : StationStopping() ? "; the station is stopping"
                                : "; the station updates each box plugged in");
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, " in %.1f s",
                static_cast<double>(runEndMs_ - runStartMs_) / 1000);
  return text + seconds;
}

}  // namespace qir::bench
