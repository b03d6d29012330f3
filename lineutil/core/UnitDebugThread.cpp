// The capture thread, its text decoder's line rule and the line queue.
#include <deque>
#include <mutex>
#include <new>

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

constexpr char kTypeLetters[] = "CDFNQRX";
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

bool TDebugTextDecoder::Passes() const {
  if (allLines_) return true;
  if (LineBuffer.size() < 3) return false;
  if (LineBuffer[1] != static_cast<char>('1' + line_)) return false;
  for (const char* t = kTypeLetters; *t; ++t)
    if (LineBuffer[2] == *t) return true;
  return false;
}

TDebugThread::TDebugThread(std::unique_ptr<TCDC> channel, std::unique_ptr<TDeflateWriter> writer,
                           uint32_t streamId, uint8_t line, bool allLines)
    : StreamId(streamId),
      Line(line),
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

void TDebugThread::Cycle(uint8_t* reply) {
  const auto request = DataRequest(StreamId, Line);
  if (Channel->Write(request.data(), static_cast<int32_t>(request.size())) <
      static_cast<int32_t>(request.size()))
    throw ECommunicationError();
  auto& clock = platform::Clock();
  if (Channel->IsCOMPort()) clock.Sleep(kSerialCaptureWait);
  const int32_t n = Channel->Read(reply, kCaptureReadSize);
  if (n > 0) {
    Writer->Write(reply, n);
    decoder_.Decode(reply, n, [](std::string&& text, int32_t) { PushDebugLine(text); });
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
  uint8_t reply[kCaptureReadSize];
  compressed_ = platform::Clock().TickCount();
  try {
    while (!terminated_) Cycle(reply);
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

}  // namespace qir
