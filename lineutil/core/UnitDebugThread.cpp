// The capture thread, its text decoder's line rule and the line queue.
#include <deque>
#include <mutex>
#include <new>
#include <utility>

#include "UnitDebugLogic.h"
#include "qir/platform/Clock.h"

namespace qir {

namespace {

struct TLineQueue {
  std::mutex lock;
  std::deque<std::string> lines;
};

TLineQueue& LineQueue() {
  static TLineQueue queue;
  return queue;
}

const char kCommunicationError[] = "Communication Error";
const char kOutOfMemory[] = "Out of memory";

class ECommunicationError : public std::runtime_error {
 public:
  ECommunicationError() : std::runtime_error(kCommunicationError) {}
};

}  // namespace

void PushDebugLine(const std::string& text) {
  TLineQueue& q = LineQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  q.lines.push_back(text);
}

std::optional<std::string> TakeDebugLine() {
  TLineQueue& q = LineQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  if (q.lines.empty()) return std::nullopt;
  std::optional<std::string> line(std::move(q.lines.front()));
  q.lines.pop_front();
  return line;
}

std::string PopDebugLine() { return TakeDebugLine().value_or(std::string()); }

TDebugThread::TDebugThread(std::unique_ptr<TCDC> channel, std::unique_ptr<TDeflateWriter> writer,
                           uint32_t streamId, uint8_t line, bool allLines, TReplyLayout layout)
    : StreamId(streamId),
      Line(line),
      Layout(layout),
      StartTime(std::chrono::system_clock::now()),
      Channel(std::move(channel)),
      Writer(std::move(writer)),
      decoder_(line, allLines),
      started_(std::chrono::steady_clock::now()) {
  thread_ = std::thread([this] { Execute(); });
}

TDebugThread::~TDebugThread() {
  Terminate();
  WaitFor();
}

void TDebugThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

double TDebugThread::ElapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

TReplyBreaks TDebugThread::TakeReplyBreaks() {
  std::lock_guard<std::mutex> guard(breaksLock_);
  return std::exchange(breaks_, TReplyBreaks{});
}

void TDebugThread::NoteBreak(uint64_t at, uint64_t size) {
  const double seconds = ElapsedSeconds();
  std::lock_guard<std::mutex> guard(breaksLock_);
  if (breaks_.count++ == 0) {
    breaks_.at = at;
    breaks_.seconds = seconds;
    breaks_.size = size;
  }
}

int32_t TDebugThread::ReadMore() {
  const size_t had = reply_.size();
  reply_.resize(had + kCaptureReadSize);
  const int32_t n = std::max(Channel->Read(reply_.data() + had, kCaptureReadSize), 0);
  reply_.resize(had + static_cast<size_t>(n));
  if (n > 0) Writer->Write(reply_.data() + had, n);
  return n;
}

void TDebugThread::Cycle() {
  const auto request = DataRequest(StreamId, Line);
  if (Channel->Write(request.data(), static_cast<int32_t>(request.size())) <
      static_cast<int32_t>(request.size()))
    throw ECommunicationError();
  auto& clock = platform::Clock();
  const bool serial = Channel->IsCOMPort();
  if (serial) clock.Sleep(kSerialCaptureWait);
  reply_.clear();
  ReadMore();
  // A serial read ends where the bytes that had arrived end: a reply cut
  // inside a round is read on until the line falls quiet.
  while (serial && !reply_.empty() && !Layout.Whole(reply_.size()) &&
         reply_.size() < kSerialReplyMax && !terminated_) {
    clock.Sleep(kSerialCaptureWait);
    if (ReadMore() == 0) break;
  }
  if (!reply_.empty()) {
    if (!Layout.Whole(reply_.size())) NoteBreak(dataBytes_, reply_.size());
    dataBytes_ += reply_.size();
    decoder_.Decode(reply_.data(), static_cast<int32_t>(reply_.size()),
                    [](std::string&& text, int32_t) { PushDebugLine(text); });
  }
  // The writer gathers a large piece before compressing; a slow stream is
  // compressed at least this often, so its blocks are not held back.
  const uint32_t now = clock.TickCount();
  if (static_cast<uint32_t>(now - compressed_) >= kCaptureCompressInterval) {
    Writer->Compress();
    compressed_ = now;
  }
}

void TDebugThread::Execute() {
  reply_.reserve(kSerialReplyMax + kCaptureReadSize);
  compressed_ = platform::Clock().TickCount();
  try {
    while (!terminated_) Cycle();
  } catch (const std::bad_alloc&) {
    ErrorText = kOutOfMemory;
  } catch (const std::exception& e) {
    ErrorText = e.what();
  }
  Channel.reset();
  // The stream's end reaches the file here; a refusal now is the capture's
  // error as much as one during it.
  try {
    Writer->Finish();
  } catch (const std::exception& e) {
    if (ErrorText.empty()) ErrorText = e.what();
  }
  Writer.reset();
  terminated_ = true;
}

std::optional<std::string> TReplyBreakNotices::Take(TDebugThread& thread, bool flush) {
  const TReplyBreaks fresh = thread.TakeReplyBreaks();
  if (fresh.count) {
    if (held_.count == 0) held_ = fresh;
    else held_.count += fresh.count;
  }
  if (held_.count == 0) return std::nullopt;
  const double now = thread.ElapsedSeconds();
  if (!flush && lastTold_ && now - *lastTold_ < 1.0) return std::nullopt;
  lastTold_ = now;
  return ReplyBreakText(std::exchange(held_, TReplyBreaks{}), thread.Layout);
}

}  // namespace qir
