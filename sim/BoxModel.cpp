#include "BoxModel.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <ostream>

#include "BoxCommands.h"
#include "FirmwareImage.h"
#include "LineListener.h"
#include "QirSettings.h"

namespace qir::sim {

namespace box = qir::box;

const char* ModeName(BoxMode mode) { return mode == BoxMode::Update ? "update" : "normal"; }

uint16_t RecordChecksum(const uint8_t* payload, size_t size) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2)
    sum = static_cast<uint16_t>(sum + (payload[i] | payload[i + 1] << 8));
  return sum;
}

namespace {

struct Chunk {
  uint64_t due;
  std::vector<uint8_t> bytes;
};

}  // namespace

struct BoxModel::Impl {
  explicit Impl(BoxConfig c)
      : config(std::move(c)),
        version(config.version),
        protocol(config.protocol),
        debug(config.debug, config.instanceId, config.lines) {}

  const BoxConfig config;
  mutable std::mutex mutex;

  std::string version;
  int protocol;
  BoxMode mode = BoxMode::Normal;
  uint64_t offUntil = 0;  // absent before this time
  bool lineOpen = false;
  uint32_t rate = 0;

  std::deque<Chunk> output;
  size_t outputOffset = 0;  // bytes of output.front() already taken

  // A command split across writes: the last characters since "#" or "@".
  std::string pending;
  bool brokenCommand = false;  // a "#" came since the last "@"

  // One update session, from an open in update mode.
  int record = 0;
  std::vector<uint8_t> imageHead;
  uint64_t imageBytes = 0;
  bool imageDone = false;
  bool leaveUpdate = false;
  std::vector<std::vector<uint8_t>> payloads;
  mutable uint64_t payloadBytesCopied = 0;
  BoxDebug debug;

  // One receiver per telephone line, for the rate of the sound heard.
  std::vector<LineListener> listeners;

  bool PresentAt(uint64_t now) const { return now >= offUntil; }

  void Send(std::string_view text, uint64_t now) {
    Send(std::vector<uint8_t>(text.begin(), text.end()), now);
  }
  void Send(std::vector<uint8_t> bytes, uint64_t now) {
    if (bytes.empty()) return;
    output.push_back({now + config.replyDelayMs, std::move(bytes)});
  }

  void ClearOutput() {
    output.clear();
    outputOffset = 0;
  }

  void DropOff(uint64_t now, bool forever) {
    offUntil = forever ? kNever : now + config.dropMs;
    lineOpen = false;
    ClearCommand();
    ClearOutput();
    debug.Stop();
  }

  bool AtBoxSpeed() const { return rate == box::SpeedOfProtocol(protocol); }

  // The debug mode follows the line's rate.
  void FollowDebugRate(uint64_t now) {
    const bool wanted = lineOpen && mode == BoxMode::Normal && rate == kDebugModeRate;
    if (wanted && !debug.Active()) debug.Start(now);
    if (!wanted && debug.Active()) debug.Stop();
  }

  void ReceiveDebug(const uint8_t* data, size_t size, uint64_t now) {
    Send(debug.Receive(data, size, now), now);
    if (debug.TakeUnplug()) DropOff(now, false);
  }

  void ReportCaller(int line, const std::string& number, uint64_t now) {
    if (!PresentAt(now) || line < 1 || line > config.lines) return;
    // In debug mode the report goes into the stream's text.
    if (debug.Active()) return debug.QueueText(box::CallerReport(line, number));
    if (mode != BoxMode::Normal || !lineOpen || !AtBoxSpeed()) return;
    Send(box::CallerReport(line, number) + "\r\n", now);
  }

  void Listen(uint32_t soundRate) {
    if (!listeners.empty() && listeners.front().Rate() == soundRate) return;
    listeners.clear();
    for (int line = 1; line <= config.lines; ++line)
      listeners.emplace_back(soundRate, LineEars{!(config.deafFsk & LineBit(line)),
                                                 !(config.deafDtmf & LineBit(line))});
  }

  void StartUpdateSession() {
    record = 0;
    imageHead.clear();
    imageBytes = 0;
    imageDone = false;
  }

  void Command(char letter, char argument, uint64_t now) {
    if (letter == 'P') {
      if (argument == '?') {
        Send(std::string(box::kProtocolAnswerPrefix) + box::ProtocolChar(protocol) + "\r\n", now);
        return;
      }
      int p = box::ProtocolFromChar(argument);
      if (p >= 0) protocol = p;
    } else if (letter == 'L' && argument == '?') {
      int digit = config.modelLines >= 0 ? config.modelLines % 10 : config.lines;
      Send(
          std::string(box::kModelQuery) + " QIR-" + std::to_string(digit) + box::kLineWord + "\r\n",
          now);
    }
  }

  // "@" ends every command: alone it asks for identification, after "#"
  // and two characters it is a command, and after a broken command it is
  // dropped with it. Text that is no command is ignored.
  void ReceiveCommands(const uint8_t* data, size_t size, uint64_t now) {
    if (!AtBoxSpeed()) {
      ClearCommand();
      return;
    }
    for (size_t i = 0; i < size; ++i) {
      char c = static_cast<char>(data[i]);
      if (c == '#') {
        pending.assign(1, '#');
        brokenCommand = true;
        continue;
      }
      if (c != '@') {
        pending.push_back(c);
        if (pending.size() > 3) pending.erase(0, pending.size() - 3);
        continue;
      }
      bool command = pending.size() == 3 && pending[0] == '#';
      bool identify = !brokenCommand;
      char letter = command ? pending[1] : 0, argument = command ? pending[2] : 0;
      ClearCommand();
      if (command) {
        Command(letter, argument, now);
        // After a protocol change the rest of the write came at the old speed.
        if (!AtBoxSpeed()) return;
      } else if (identify) {
        Send(qir::Settings().identMarker + " Version:" + version + "\r\n", now);
      }
    }
  }

  void ClearCommand() {
    pending.clear();
    brokenCommand = false;
  }

  void TrackImage(const uint8_t* data, size_t size) {
    if (imageDone) return;
    size_t room = kMaxFirmwareHeader - std::min(imageHead.size(), kMaxFirmwareHeader);
    imageHead.insert(imageHead.end(), data, data + std::min(size, room));
    imageBytes += size;
    FirmwareHeader header;
    if (ParseFirmwareHeader(imageHead.data(), imageHead.size(), header) != HeaderState::Valid)
      return;
    if (imageBytes < header.imageLength) return;
    imageDone = true;
    version = header.version;
    leaveUpdate = true;
  }

  void ReceiveRecord(const uint8_t* data, size_t size, uint64_t now) {
    payloads.emplace_back(data, data + size);
    int k = record++;
    uint16_t sum = RecordChecksum(data, size);
    const BoxFault& f = config.fault;
    bool faultHere = f.record == k;
    if (f.kind == BoxFault::Kind::BadChecksum && faultHere)
      sum = static_cast<uint16_t>(sum ^ 0x5A5A);
    // The reply carries the version the box runs now, before this image.
    std::string runningVersion = version;
    TrackImage(data, size);
    if (f.kind == BoxFault::Kind::Silent && faultHere) return;

    std::vector<uint8_t> reply = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)};
    if (k == 0) {
      if (f.kind == BoxFault::Kind::ShortFirstReply) reply.resize(1);
      else {
        reply.insert(reply.end(), runningVersion.begin(), runningVersion.end());
        if (config.versionZero) reply.push_back(0);
      }
    }
    if (f.kind == BoxFault::Kind::LongAck && faultHere) reply.resize(3, 0);
    Send(std::move(reply), now);
  }
};

std::string FactoryVersion(int lines) { return "QIR-" + std::to_string(lines) + "L 1.20"; }

BoxModel::BoxModel(BoxConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
BoxModel::~BoxModel() = default;

void BoxModel::LineOpened(uint32_t rate, uint64_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& m = *impl_;
  if (!m.PresentAt(now)) return;
  m.lineOpen = true;
  m.rate = rate;
  m.ClearCommand();
  if (m.mode == BoxMode::Update) m.StartUpdateSession();
  m.FollowDebugRate(now);
}

void BoxModel::LineRate(uint32_t rate, uint64_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& m = *impl_;
  if (!m.PresentAt(now)) return;
  if (rate != m.rate) m.ClearCommand();
  m.rate = rate;
  m.FollowDebugRate(now);
}

void BoxModel::LineClosed(uint64_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& m = *impl_;
  if (!m.PresentAt(now)) return;
  m.lineOpen = false;
  m.ClearCommand();
  m.FollowDebugRate(now);
  if (m.mode == BoxMode::Normal && m.rate == kUpdateModeRate) {
    m.mode = BoxMode::Update;
    m.leaveUpdate = false;
    m.StartUpdateSession();
    m.DropOff(now, m.config.fault.kind == BoxFault::Kind::NoReturn);
  } else if (m.mode == BoxMode::Update && m.leaveUpdate) {
    m.mode = BoxMode::Normal;
    m.leaveUpdate = false;
    m.DropOff(now, false);
  }
}

void BoxModel::Receive(const uint8_t* data, size_t size, uint64_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& m = *impl_;
  if (!m.PresentAt(now) || size == 0) return;
  switch (m.mode) {
    case BoxMode::Normal:
      if (m.debug.Active()) m.ReceiveDebug(data, size, now);
      else m.ReceiveCommands(data, size, now);
      break;
    case BoxMode::Update: m.ReceiveRecord(data, size, now); break;
  }
}

void BoxModel::Advance(uint64_t) {
  // Everything that depends on time is decided when it is looked at.
}

size_t BoxModel::TakeOutput(uint8_t* buffer, size_t max, uint64_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& m = *impl_;
  size_t got = 0;
  while (got < max && !m.output.empty() && m.output.front().due <= now) {
    const std::vector<uint8_t>& bytes = m.output.front().bytes;
    size_t n = std::min(max - got, bytes.size() - m.outputOffset);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(m.outputOffset), n, buffer + got);
    got += n;
    m.outputOffset += n;
    if (m.outputOffset == bytes.size()) {
      m.output.pop_front();
      m.outputOffset = 0;
    }
  }
  return got;
}

bool BoxModel::Present(uint64_t now) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->PresentAt(now);
}

const BoxConfig& BoxModel::Config() const { return impl_->config; }

void BoxModel::ReportCaller(int line, const std::string& number, uint64_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ReportCaller(line, number, now);
}

void BoxModel::Hear(const int16_t* samples, size_t count, uint32_t rate, uint64_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& m = *impl_;
  if (rate < 1000 || rate > 192000) return;
  // The lines carry the sound into the debug stream's samples too.
  if (m.debug.Active()) m.debug.Hear(samples, count, rate);
  m.Listen(rate);
  for (size_t i = 0; i < m.listeners.size(); ++i) {
    std::vector<std::string> numbers;
    m.listeners[i].Hear(samples, count, numbers);
    for (const std::string& number : numbers) m.ReportCaller(static_cast<int>(i) + 1, number, now);
  }
}

void BoxModel::SoundStopped(uint64_t) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (LineListener& l : impl_->listeners) l.Reset();
}

void BoxModel::DropOutput(uint64_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl& m = *impl_;
  while (!m.output.empty() && m.output.front().due <= now) {
    m.output.pop_front();
    m.outputOffset = 0;
  }
}

std::optional<uint64_t> BoxModel::NextOutputDue() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->output.empty()) return std::nullopt;
  return impl_->output.front().due;
}

std::string BoxModel::Version() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->version;
}

BoxStatus BoxModel::Status(uint64_t now) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const Impl& m = *impl_;
  BoxStatus s;
  s.present = m.PresentAt(now);
  s.mode = m.mode;
  s.version = m.version;
  s.protocol = m.protocol;
  s.lineOpen = m.lineOpen;
  s.rate = m.rate;
  s.payloads = m.payloads.size();
  s.debugRequests = m.debug.Requests();
  return s;
}

bool BoxModel::AcceptsWrites(uint64_t now) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return !(impl_->PresentAt(now) && impl_->debug.Active() && impl_->debug.RefusesWrites());
}

std::vector<uint8_t> BoxModel::DebugSent() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->debug.SentBytes();
}

std::vector<std::vector<uint8_t>> BoxModel::Payloads() const {
  std::vector<std::vector<uint8_t>> out;
  PayloadsSince(0, out);
  return out;
}

size_t BoxModel::PayloadsSince(size_t first, std::vector<std::vector<uint8_t>>& out) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto& all = impl_->payloads;
  for (size_t i = first; i < all.size(); ++i) {
    out.push_back(all[i]);
    impl_->payloadBytesCopied += all[i].size();
  }
  return all.size();
}

uint64_t BoxModel::PayloadBytesCopied() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->payloadBytesCopied;
}

void AppendPayloadLog(const BoxModel& box, size_t& logged, std::ostream& out) {
  static const char digits[] = "0123456789abcdef";
  std::vector<std::vector<uint8_t>> fresh;
  box.PayloadsSince(logged, fresh);
  for (const std::vector<uint8_t>& payload : fresh) {
    std::string line;
    line.reserve(payload.size() * 2 + 1);
    for (uint8_t b : payload) {
      line += digits[b >> 4];
      line += digits[b & 15];
    }
    line += '\n';
    out << line;
  }
  logged += fresh.size();
}

}  // namespace qir::sim
