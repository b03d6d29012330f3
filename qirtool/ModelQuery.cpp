#include "ModelQuery.h"

#include <thread>

#include "BoxCommands.h"
#include "QirSettings.h"
#include "UnitTerminalLogic.h"
#include "Windows1252.h"
#include "qir/platform/Clock.h"
#include "qir/platform/Error.h"
#include "qir/platform/Serial.h"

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

std::string NoAnswerText(unsigned waitMs) {
  return "no answer within " + std::to_string(waitMs) + " ms";
}

}  // namespace

TAsked AskBox(const std::string& entry, std::string_view command, unsigned waitMs,
              const std::function<bool(const std::string& log)>& complete) {
  TQuietHost host;
  qir::TTerminal terminal(host, qir::SystemSoundPlayer());
  terminal.DeviceEntry = entry;
  terminal.Attach();
  terminal.Open(std::to_string(qir::kDefaultSpeed));
  TAsked a;
  if (!terminal.Channel->IsOpen()) {
    a.error = qir::platform::Describe(terminal.Channel->OpenError());
    return a;
  }
  terminal.SendText(command);
  auto& clock = qir::platform::Clock();
  const uint32_t start = clock.TickCount();
  // Each read waits up to the channel's time-out when nothing comes.
  while (clock.TickCount() - start < waitMs) {
    terminal.ReadAvailable();
    a.log = terminal.Log();
    if (complete(a.log)) {
      a.complete = true;
      break;
    }
    const qir::platform::Error why = terminal.Channel->ReadError();
    if (why.kind != qir::platform::ErrorKind::None &&
        why.kind != qir::platform::ErrorKind::TimedOut) {
      a.error = "cannot read: " + qir::platform::Describe(why);
      break;
    }
  }
  terminal.Close();
  return a;
}

TModelAnswer QueryModel(const std::string& entry, unsigned waitMs) {
  const TAsked asked = AskBox(entry, qir::box::kModelQuery, waitMs, [](const std::string& log) {
    return qir::box::ModelLineCount(log) > 0 && !AnswerLine(log).empty();
  });
  TModelAnswer a;
  if (asked.complete) {
    a.lines = qir::box::ModelLineCount(asked.log);
    a.model = qir::Windows1252ToUtf8(AnswerLine(asked.log));
  } else {
    a.error = asked.error.empty() ? NoAnswerText(waitMs) : asked.error;
  }
  return a;
}

TIdentifyAnswer QueryIdentify(const std::string& entry, unsigned waitMs) {
  const std::string& marker = qir::Settings().identMarker;
  const auto markerAt = [&](const std::string& log) { return log.find(marker); };
  const TAsked asked = AskBox(entry, qir::box::kIdentify, waitMs, [&](const std::string& log) {
    const size_t at = markerAt(log);
    return at != std::string::npos && log.find('\n', at) != std::string::npos;
  });
  TIdentifyAnswer a;
  a.text = qir::Windows1252ToUtf8(asked.log);
  a.recognised = !marker.empty() && markerAt(asked.log) != std::string::npos;
  if (!asked.error.empty()) a.error = asked.error;
  else if (asked.log.empty()) a.error = NoAnswerText(waitMs);
  return a;
}

std::vector<TModelAnswer> QueryModels(const std::vector<std::string>& entries, unsigned waitMs) {
  std::vector<TModelAnswer> answers(entries.size());
  {
    const qir::platform::PortOpenBatch batch;
    std::vector<std::jthread> threads;
    threads.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
      threads.emplace_back([&, i] { answers[i] = QueryModel(entries[i], waitMs); });
  }
  return answers;
}

}  // namespace qir::tool
