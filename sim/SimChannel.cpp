#include "SimChannel.h"

#include <algorithm>
#include <cctype>

#include "qir/platform/Clock.h"

namespace qir::sim {

void SimCallLog::Add(SimCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<SimCall> SimCallLog::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<SimCall> SimCallLog::Calls(SimCall::Kind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimCall> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [kind](const SimCall& c) { return c.kind == kind; });
  return out;
}

void SimCallLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

namespace {

SimCall NewCall(SimCall::Kind kind, uint64_t time) {
  SimCall call;
  call.kind = kind;
  call.time = time;
  return call;
}

}  // namespace

uint64_t SimNow() { return qir::platform::Clock().NowMs(); }

SimChannel::SimChannel(BoxModel& box, SimFlavour flavour, std::shared_ptr<SimCallLog> log)
    : box_(box), flavour_(flavour), log_(std::move(log)) {}

SimChannel::~SimChannel() { Close(); }

void SimChannel::Log(SimCall call) {
  if (log_) log_->Add(std::move(call));
}

bool SimChannel::NameMatches(const std::string& name) const {
  if (flavour_ == SimFlavour::Usb) return name == box_.Config().instanceId;
  return qir::SameTextNoCase(name, box_.Config().port);
}

bool SimChannel::IsOpen() { return open_; }

bool SimChannel::Open(const std::string& name, int32_t rate, int32_t timeout) {
  Close();
  uint64_t now = SimNow();
  if (NameMatches(name) && box_.Present(now)) {
    open_ = true;
    timeout_ = std::max<int32_t>(timeout, 0);
    box_.LineOpened(static_cast<uint32_t>(rate), now);
  }
  SimCall call = NewCall(SimCall::Kind::Open, now);
  call.name = name;
  call.rate = rate;
  call.timeout = timeout;
  call.result = open_ ? 1 : 0;
  Log(std::move(call));
  return open_;
}

void SimChannel::Close() {
  if (!open_) return;
  uint64_t now = SimNow();
  open_ = false;
  box_.LineClosed(now);
  Log(NewCall(SimCall::Kind::Close, now));
}

int32_t SimChannel::Read(uint8_t* buffer, int32_t count) {
  uint64_t start = SimNow();
  SimCall call = NewCall(SimCall::Kind::Read, start);
  call.size = count;
  size_t got = 0;
  if (open_ && count > 0) {
    size_t want = static_cast<size_t>(count);
    uint64_t deadline = start + static_cast<uint64_t>(timeout_);
    uint64_t now = start;
    for (;;) {
      got += box_.TakeOutput(buffer + got, want - got, now);
      if (got == want) break;
      // A USB read ends with the box's short packet.
      if (flavour_ == SimFlavour::Usb && got > 0) break;
      std::optional<uint64_t> due = box_.NextOutputDue();
      uint64_t wake;
      if (flavour_ == SimFlavour::Usb && timeout_ == 0) {
        // No transfer timeout on the pipe: wait for the box's next bytes,
        // but never for bytes the box will not send.
        if (!due) break;
        wake = std::max(*due, now);
      } else {
        if (now >= deadline) break;
        wake = due && *due > now && *due < deadline ? *due : deadline;
      }
      if (wake > now) qir::platform::Clock().Sleep(static_cast<uint32_t>(wake - now));
      now = SimNow();
    }
  }
  call.result = static_cast<int32_t>(got);
  call.data.assign(buffer, buffer + got);
  Log(std::move(call));
  return static_cast<int32_t>(got);
}

int32_t SimChannel::Write(const uint8_t* buffer, int32_t count) {
  uint64_t now = SimNow();
  SimCall call = NewCall(SimCall::Kind::Write, now);
  call.size = count;
  int32_t put = 0;
  // A box that left the bus takes nothing, as an unplugged device fails writes.
  if (open_ && count > 0 && box_.Present(now) && box_.AcceptsWrites(now)) {
    box_.Receive(buffer, static_cast<size_t>(count), now);
    put = count;
    call.data.assign(buffer, buffer + count);
  }
  call.result = put;
  Log(std::move(call));
  return put;
}

bool SimChannel::Purge() {
  uint64_t now = SimNow();
  if (open_) box_.DropOutput(now);
  SimCall call = NewCall(SimCall::Kind::Purge, now);
  call.result = open_ ? 1 : 0;
  Log(std::move(call));
  return open_;
}

qir::ChannelFactory SimChannelFactory(BoxModel& box, std::shared_ptr<SimCallLog> log) {
  return [&box, log](const qir::DeviceEntry& entry) -> std::unique_ptr<qir::TCDC> {
    return std::make_unique<SimChannel>(box, entry.serial ? SimFlavour::Serial : SimFlavour::Usb,
                                        log);
  };
}

}  // namespace qir::sim
