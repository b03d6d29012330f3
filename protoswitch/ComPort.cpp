#include "ComPort.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "qir/platform/Error.h"

namespace qir {

namespace pf = qir::platform;

namespace {

// The reader waits this long for a first byte before it looks at its stop
// flag again; it also bounds how long a write waits behind a pending read on
// a Windows handle without overlapped I/O.
constexpr uint32_t kReaderWaitMs = 20;
constexpr uint32_t kWriteTimeoutMs = 2000;
constexpr uint32_t kReadChunk = 4096;
// The driver's input queue: no event reports more bytes than it holds, so a
// flooding line comes to the handler in batches with the event loop turning
// between them.
constexpr uint32_t kInQueue = 8192;

std::string LineSettings(uint32_t rate) {
  return "baud=" + std::to_string(rate) +
         " parity=N data=8 stop=1 to=off xon=off odsr=off octs=off dtr=off rts=off idsr=off";
}

}  // namespace

TComPort::TComPort(QObject* parent) : QObject(parent) {}

TComPort::~TComPort() { Close(); }

std::string TComPort::Describe() const { return port_.empty() ? "(no name)" : port_; }

void TComPort::SetPort(const std::string& name) {
  if (name == port_) return;
  const bool reopen = Connected();
  Close();
  port_ = name;
  if (reopen) Open();
}

void TComPort::SetBaudRate(uint32_t rate) {
  baudRate_ = rate;
  if (!Connected()) return;
  pf::LineState state;
  if (!pf::GetPortState(handle_, state) || !pf::BuildPortState(LineSettings(rate), state) ||
      !pf::SetPortState(handle_, state))
    throw EComPort("Could not set port " + Describe() + " to " + std::to_string(rate) +
                   " bits per second");
}

void TComPort::Open() {
  if (Connected()) return;
  handle_ = pf::OpenPort("\\\\.\\" + port_);
  if (!Connected())
    throw EComPort("Could not open port " + Describe() + ": " + pf::Describe(pf::LastError()));
  try {
    Configure();
  } catch (...) {
    Close();
    throw;
  }
  StartReader();
}

void TComPort::Configure() {
  pf::LineState state;
  if (!pf::SetupPortQueues(handle_, kInQueue, 2048) || !pf::GetPortState(handle_, state) ||
      !pf::BuildPortState(LineSettings(baudRate_), state) || !pf::SetPortState(handle_, state))
    throw EComPort("Could not set up port " + Describe());
  // Waits for the first byte and returns with what has come.
  pf::CommTimeouts t;
  t.readIntervalTimeout = pf::kMaxDword;
  t.readTotalTimeoutMultiplier = pf::kMaxDword;
  t.readTotalTimeoutConstant = kReaderWaitMs;
  t.writeTotalTimeoutConstant = kWriteTimeoutMs;
  if (!pf::SetPortTimeouts(handle_, t) ||
      !pf::PurgePort(handle_,
                     pf::kPurgeRxAbort | pf::kPurgeRxClear | pf::kPurgeTxAbort | pf::kPurgeTxClear))
    throw EComPort("Could not set up port " + Describe());
}

void TComPort::Close() {
  if (!Connected()) return;
  StopReader();
  pf::ClosePort(handle_);
  handle_ = pf::kInvalidPortHandle;
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

void TComPort::WriteStr(const std::string& text) {
  if (!Connected()) throw EComPort("Port " + Describe() + " is not open");
  uint32_t put = 0;
  if (!pf::WritePort(handle_, text.data(), static_cast<uint32_t>(text.size()), put) ||
      put != text.size())
    throw EComPort("Could not write to port " + Describe());
}

std::string TComPort::ReadStr(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t n = count > 0 ? std::min(received_.size(), static_cast<size_t>(count)) : 0;
  std::string out = received_.substr(0, n);
  received_.erase(0, n);
  return out;
}

void TComPort::StartReader() {
  stopReader_ = false;
  reader_ = std::thread(&TComPort::ReaderLoop, this, handle_);
}

void TComPort::StopReader() {
  stopReader_ = true;
  if (reader_.joinable()) reader_.join();
}

void TComPort::ReaderLoop(pf::PortHandle handle) {
  char chunk[kReadChunk];
  while (!stopReader_) {
    uint32_t got = 0;
    if (!pf::ReadPort(handle, chunk, sizeof chunk, got)) {
      // The device went away; the port stays open until it is closed.
      std::this_thread::sleep_for(std::chrono::milliseconds(kReaderWaitMs));
      continue;
    }
    if (got == 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(chunk, got);
    if (!eventPending_) PostRxChar();
  }
}

void TComPort::PostRxChar() {
  eventPending_ = true;
  QMetaObject::invokeMethod(this, &TComPort::DeliverRxChar, Qt::QueuedConnection);
}

void TComPort::DeliverRxChar() {
  size_t waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    eventPending_ = false;
    waiting = received_.size();
  }
  // Bytes dropped by a close leave nothing to report.
  if (waiting == 0 || !OnRxChar) return;
  OnRxChar(static_cast<int>(std::min<size_t>(waiting, kInQueue)));
  // More than one queue's worth was waiting: the rest gets an event of its
  // own once the loop has had a turn, as long as the handler reads.
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting > kInQueue && received_.size() < waiting && !received_.empty() && !eventPending_)
    PostRxChar();
}

}  // namespace qir
