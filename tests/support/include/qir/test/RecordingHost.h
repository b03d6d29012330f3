// A host that answers the question as told and records what it was asked to
// show, with the clock time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Host.h"
#include "qir/platform/Clock.h"

namespace qir::test {

struct HostEvent {
  enum class Kind { Ask, Message, Progress, CloseProgress, Pump, Cursor, Focus };
  Kind kind = Kind::Message;
  uint32_t time = 0;
  std::string text;
  qir::MsgKind msg = qir::MsgKind::Plain;
  int32_t position = 0;
  int32_t maximum = 0;
  bool busy = false;
};

class RecordingHost : public qir::THost {
 public:
  bool answer = true;
  bool busy = false;
  std::vector<HostEvent> events;

  bool AskYesNo(const std::string& text) override {
    Add(HostEvent::Kind::Ask).text = text;
    return answer;
  }
  void ShowMessage(qir::MsgKind kind, const std::string& text) override {
    HostEvent& e = Add(HostEvent::Kind::Message);
    e.msg = kind;
    e.text = text;
  }
  void ShowProgress(int32_t position, int32_t maximum) override {
    HostEvent& e = Add(HostEvent::Kind::Progress);
    e.position = position;
    e.maximum = maximum;
  }
  void CloseProgress() override { Add(HostEvent::Kind::CloseProgress); }
  void ProcessMessages() override { Add(HostEvent::Kind::Pump); }
  void SetBusyCursor(bool b) override {
    busy = b;
    Add(HostEvent::Kind::Cursor).busy = b;
  }
  void FocusMain() override { Add(HostEvent::Kind::Focus); }

  std::vector<HostEvent> Of(HostEvent::Kind kind) const {
    std::vector<HostEvent> out;
    for (const auto& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }

 private:
  HostEvent& Add(HostEvent::Kind kind) {
    HostEvent e;
    e.kind = kind;
    e.time = qir::platform::Clock().TickCount();
    e.busy = busy;
    events.push_back(e);
    return events.back();
  }
};

}  // namespace qir::test
