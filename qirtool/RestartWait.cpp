#include "RestartWait.h"

#include <algorithm>
#include <memory>
#include <string>

#include "BoxCommands.h"
#include "QirSettings.h"
#include "UnitCDC.h"
#include "qir/platform/Clock.h"

namespace qir::tool {

namespace {

constexpr int32_t kAskTimeout = 50;
// The answer is about 40 characters: at 1200 bits per second a third of a
// second.
constexpr uint32_t kAnswerMs = 400;

bool AnswersAt(const DeviceEntry& device, uint32_t rate, const ChannelFactory& makeChannel) {
  std::unique_ptr<TCDC> channel = makeChannel(device);
  if (!channel || !channel->Open(device.name, static_cast<int32_t>(rate), kAskTimeout))
    return false;
  const std::string marker = Settings().identMarker;
  const std::string ask = box::kIdentify;
  channel->Write(reinterpret_cast<const uint8_t*>(ask.data()), static_cast<int32_t>(ask.size()));
  auto& clock = platform::Clock();
  const uint32_t start = clock.TickCount();
  std::string heard;
  uint8_t buffer[128];
  while (heard.find(marker) == std::string::npos && clock.TickCount() - start < kAnswerMs) {
    const int32_t n = channel->Read(buffer, sizeof buffer);
    heard.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::max(n, 0)));
  }
  return heard.find(marker) != std::string::npos;
}

}  // namespace

TRestartEnd AwaitRestart(const TRestartProbe& probe, const std::function<bool()>& stopped) {
  auto& clock = platform::Clock();
  const uint32_t start = clock.TickCount();
  bool left = false, asked = false;
  uint32_t lastAsk = 0;
  for (uint32_t waited = 0; waited < kRestartLimitMs; waited = clock.TickCount() - start) {
    if (stopped && stopped()) return TRestartEnd::Stopped;
    if (!probe.listed()) {
      left = true;
    } else if (left) {
      return TRestartEnd::Back;
    } else {
      if (waited >= kRestartFirstAskMs && (!asked || waited - lastAsk >= kRestartAskEveryMs)) {
        asked = true;
        lastAsk = waited;
        if (probe.answers()) return TRestartEnd::Answered;
      }
      if (clock.TickCount() - start >= kRestartStayMs) return TRestartEnd::Stayed;
    }
    clock.Sleep(kRestartPollMs);
  }
  return TRestartEnd::NotBack;
}

const char* RestartWord(TRestartEnd end) {
  switch (end) {
    case TRestartEnd::Back: return "back";
    case TRestartEnd::Answered: return "answered";
    case TRestartEnd::Stayed: return "stayed";
    case TRestartEnd::NotBack: return "not back";
    case TRestartEnd::Stopped: return "stopped";
  }
  return "";
}

std::string NotBackReason(TRestartEnd end) {
  switch (end) {
    case TRestartEnd::Back:
    case TRestartEnd::Answered: return "";
    case TRestartEnd::Stayed:
      return "still listed and silent to the identify command " +
             std::to_string(kRestartStayMs / 1000) + " s after the update";
    case TRestartEnd::NotBack:
      return "not back in the device list " + std::to_string(kRestartLimitMs / 1000) +
             " s after the update";
    case TRestartEnd::Stopped: return "the wait for its restart was stopped";
  }
  return "";
}

std::string NotBackReason(const std::string& word) {
  for (TRestartEnd end : {TRestartEnd::Back, TRestartEnd::Answered, TRestartEnd::Stayed,
                          TRestartEnd::NotBack, TRestartEnd::Stopped})
    if (word == RestartWord(end)) return NotBackReason(end);
  return "";
}

bool AnswersIdentify(const std::string& entry, const ChannelFactory& makeChannel) {
  const DeviceEntry device = ParseDeviceEntry(entry);
  return AnswersAt(device, box::kFastSpeed, makeChannel) ||
         AnswersAt(device, box::kSlowSpeed, makeChannel);
}

TRestartProbe BoxProbe(const std::string& entry) {
  return {[entry] {
            TStrings entries;
            TCDC::ListDevices(&entries);
            return std::find(entries.begin(), entries.end(), entry) != entries.end();
          },
          [entry] { return AnswersIdentify(entry); }};
}

}  // namespace qir::tool
