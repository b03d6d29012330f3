// The service bench without Qt: the attached boxes, the update file, a run
// over the checked boxes on the many-box engine, and its report. The window
// shows it and passes the user's actions in. Everything here runs on the
// window's thread; the engine's threads reach it only through Post.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Host.h"
#include "Types.h"
#include "UnitMainUpdateMany.h"
#include "UnitStation.h"
#include "UnitUFile.h"

namespace qir::tool {
class TUpdateReport;
}

namespace qir::bench {

// One box in the table.
struct TBenchRow {
  std::string entry;
  bool serial = false;
  std::string model;  // UTF-8: the box's model answer, or why there is none
  bool checked = true;
  bool attached = true;  // in the device list now
  bool running = false;  // in the run that is going on
  bool ran = false;      // has an outcome (outcome is complete)
  TBoxOutcome outcome;   // while running or ran
};

// What the logic needs of the window.
class TBenchView {
 public:
  virtual ~TBenchView() = default;
  // Runs task later on the window's thread; called from any thread.
  virtual void Post(std::function<void()> task) = 0;
  virtual void RowsChanged() = 0;  // rows added or removed
  virtual void RowChanged(size_t row) = 0;
  virtual void RunChanged() = 0;  // a run started or ended
  // Texts in UTF-8.
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void ShowMessage(MsgKind kind, const std::string& text) = 0;
};

// What the bench reaches: the real system unless a test puts others in.
struct TBenchSystem {
  std::function<TStrings()> list;
  // The box's model, or why none came (UTF-8); unset: no model is asked.
  std::function<std::string(const std::string& entry)> queryModel;
  // After a successful update (see TStationOptions::awaitRestart).
  std::function<TRestartFound(const std::string& entry, const std::function<bool()>& stopped)>
      awaitRestart;
  ChannelFactory makeChannel = CreateChannel;
  // The station's watch sleeps on it; platform::Clock() when null.
  platform::IClock* stationClock = nullptr;
};

// The device list, the model query and the restart wait of the console.
TBenchSystem RealSystem();

// The question for the whole run, as the console asks it.
std::string RunQuestion(const std::vector<TAskedBox>& boxes, const std::string& newVersion);
// A report's path without its ".json" or ".csv" (or both).
std::string ReportBase(std::string path);
// The question before a station run, which asks nothing per box.
std::string StationQuestion(const std::string& newVersion);
// The row's columns as the table shows them (UTF-8).
std::string StateText(const TBenchRow& row);
std::string ResultText(const TBenchRow& row);
std::string SecondsText(const TBenchRow& row);  // empty until it ended
int Percent(const TBenchRow& row);

class TBench {
 public:
  TBench(TBenchView& view, TBenchSystem system);
  // Answers a pending question No and waits for the run to end.
  ~TBench();
  TBench(const TBench&) = delete;
  TBench& operator=(const TBench&) = delete;

  // Reads the device list: new boxes are added (checked), boxes gone are
  // dropped unless they have an outcome or are running.
  void Refresh();
  const std::vector<TBenchRow>& Rows() const { return rows_; }
  void SetChecked(size_t row, bool checked);

  // The checks of lineutil's Update ("File not found!", "Cannot Open
  // Selected File:"), shown through the view.
  bool LoadFile(const std::string& path);
  bool FileLoaded() const { return file_.IsLoaded(); }
  std::string FileVersion() const;  // UTF-8
  const std::string& FilePath() const { return filePath_; }

  void SetSkipSame(bool skip) { skipSame_ = skip; }
  // Where the report goes: the JSON array and the CSV table, both, in
  // ReportBase(path) + ".json" and + ".csv". The rows of a run that has
  // ended are written at once; a run's rows as each box ends. False with
  // the reason.
  bool SetReport(const std::string& path, std::string& why);
  const std::string& ReportPath() const { return reportPath_; }  // the base

  // With the station, Start runs until StopStation: it updates every checked
  // box attached and each box plugged in later (TStation), after one
  // question for the run. Only while no run goes on.
  void SetStation(bool on);
  bool Station() const { return station_; }

  bool CanStart() const;
  // Updates every checked box that is attached, or runs the station.
  void Start();
  bool Running() const { return running_; }
  // A station run: no new update starts, the running ones go on to their
  // end, then the run ends.
  void StopStation();
  bool StationRunning() const { return stationRun_ != nullptr; }
  bool StationStopping() const { return stationRun_ && stationRun_->Stops() > 0; }
  // The last run's counts, "3 updated, 1 failed, 0 skipped in 18.2 s";
  // empty before the first run.
  std::string Summary() const;

 private:
  void PostGuarded(std::function<void()> task);
  bool AskFromRun(const std::vector<TAskedBox>& boxes, const std::string& newVersion);
  void AnswerQuestion();
  void OnEvent(const TBoxOutcome& outcome);
  // Asks the box its model on a thread of its own.
  void QueryModel(const std::string& entry);
  void OnModel(const std::string& entry, const std::string& model);
  void OnRunEnded();
  void StartStation();
  bool OpenRunReport();
  void StartRunner(std::function<void()> run);
  bool OpenReport(std::string& why);
  long RowOf(const std::string& entry) const;

  TBenchView& view_;
  TBenchSystem system_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<TBenchRow> rows_;
  TUFile file_;
  std::string filePath_;
  bool skipSame_ = false;
  std::string reportPath_;
  std::unique_ptr<tool::TUpdateReport> report_;
  std::vector<TBoxOutcome> ended_;  // of the last run
  bool running_ = false;
  bool station_ = false;
  std::unique_ptr<TStation> stationRun_;
  // The boxes unchecked when a station run began: its device list leaves
  // them out. Read on the station's thread.
  std::mutex excludedMutex_;
  TStrings excluded_;
  bool ranOnce_ = false;
  uint64_t runStartMs_ = 0, runEndMs_ = 0;
  std::string runFileVersion_;
  TManyUpdate run_;
  std::thread runner_;
  std::vector<std::thread> queries_;
  // The run's question, between the engine's thread and the window's.
  std::mutex questionMutex_;
  bool closing_ = false;
  std::string questionText_;
  std::promise<bool>* question_ = nullptr;
};

}  // namespace qir::bench
