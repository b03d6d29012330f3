#include "ModelQuery.h"

#include <thread>

#include "BoxCommands.h"
#include "UnitTerminalLogic.h"
#include "Windows1252.h"
#include "qir/platform/Clock.h"
#include "qir/platform/Error.h"

namespace qir::tool {

namespace {

// The terminal without a window: nothing shown, the log kept.
class TQuietHost : public qir::TTerminalHost {
 public:
  void ShowMessage(qir::MsgKind, const std::string&) override {}
  void LogAppended(std::string_view) override {}
  void LogCleared() override {}
  void SetIndicator(qir::TIndicator, qir::TColour) override {}
  void EnableChannelControls(bool) override {}
  void SelfTestVerdict(qir::TIndicator, bool, unsigned) override {}
};

// The rest of the answer's line after the query, trimmed; empty until the
// line has ended.
std::string AnswerLine(const std::string& log) {
  const size_t query = log.find(qir::box::kModelQuery);
  if (query == std::string::npos) return {};
  const size_t end = log.find('\n', query);
  if (end == std::string::npos) return {};
  size_t from = query + sizeof(qir::box::kModelQuery) - 1;
  size_t to = end;
  while (from < to && (log[from] == ' ' || log[from] == '\t')) ++from;
  while (to > from && (log[to - 1] == '\r' || log[to - 1] == ' ')) --to;
  return log.substr(from, to - from);
}

}  // namespace

TModelAnswer QueryModel(const std::string& entry, unsigned waitMs) {
  TQuietHost host;
  qir::TTerminal terminal(host, qir::SystemSoundPlayer());
  terminal.DeviceEntry = entry;
  terminal.Attach();
  terminal.Open(std::to_string(qir::kDefaultSpeed));
  TModelAnswer a;
  if (!terminal.Channel->IsOpen()) {
    a.error = qir::platform::Describe(terminal.Channel->OpenError());
    return a;
  }
  terminal.SendText(qir::box::kModelQuery);
  auto& clock = qir::platform::Clock();
  const uint32_t start = clock.TickCount();
  // Each read waits up to the channel's time-out when nothing comes.
  while (clock.TickCount() - start < waitMs) {
    terminal.ReadAvailable();
    const std::string log = terminal.Log();
    a.lines = qir::box::ModelLineCount(log);
    if (a.lines > 0) {
      const std::string line = AnswerLine(log);
      if (!line.empty()) {
        a.model = qir::Windows1252ToUtf8(line);
        break;
      }
    }
    const qir::platform::Error why = terminal.Channel->ReadError();
    if (why.kind != qir::platform::ErrorKind::None &&
        why.kind != qir::platform::ErrorKind::TimedOut) {
      a.lines = 0;
      a.error = "cannot read: " + qir::platform::Describe(why);
      break;
    }
  }
  if (a.model.empty() && a.error.empty()) {
    a.lines = 0;
    a.error = "no answer within " + std::to_string(waitMs) + " ms";
  }
  terminal.Close();
  return a;
}

std::vector<TModelAnswer> QueryModels(const std::vector<std::string>& entries, unsigned waitMs) {
  std::vector<TModelAnswer> answers(entries.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
      threads.emplace_back([&, i] { answers[i] = QueryModel(entries[i], waitMs); });
  }
  return answers;
}

}  // namespace qir::tool
