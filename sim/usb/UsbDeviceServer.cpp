#include "UsbDeviceServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ProcessLife.h"
#include "SteadyTime.h"
#include "qir/platform/linux/RegFile.h"

namespace qir::sim {

using namespace usbwire;
namespace fs = std::filesystem;

namespace {

std::string UniqueSocketName() {
  static std::atomic<unsigned> counter{0};
  return "qir-usb-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(SteadyNowMs());
}

bool WriteFileAtomic(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << text;
    if (!f.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The serving process and its start, in the device's folder.
constexpr char kOwnerFile[] = "owner";

constexpr uint8_t kSetLineCoding = 0x20;
constexpr uint8_t kGetLineCoding = 0x21;
constexpr uint8_t kSetControlLineState = 0x22;
constexpr uint8_t kClassInterfaceOut = 0x21;
constexpr uint8_t kClassInterfaceIn = 0xA1;

}  // namespace

usbwire::Descriptor BoxDescriptor(const std::string& instanceId) {
  Descriptor d;
  d.instanceId = instanceId;
  d.interfaces = {Interface{{Pipe{kInterrupt, 0x83, 16}}},
                  Interface{{Pipe{kBulk, 0x02, 64}, Pipe{kBulk, 0x81, 64}}}};
  return d;
}

struct UsbDeviceServer::Connection {
  int fd = -1;
  std::vector<uint8_t> input;
  bool lineOpen = false;
  uint8_t coding[7] = {0, 0, 0, 0, 0, 0, 8};
  // A read waiting for the box.
  bool reading = false;
  RequestHeader read{};
  uint64_t deadline = 0;
};

UsbDeviceServer::UsbDeviceServer(IUsbFunction& function, Descriptor descriptor, std::string prefix)
    : function_(function), descriptor_(std::move(descriptor)), prefix_(std::move(prefix)) {
  folder_ = UsbRoot(prefix_) + "/" + FolderName(descriptor_.instanceId);
}

UsbDeviceServer::~UsbDeviceServer() { Stop(); }

bool UsbDeviceServer::SetUp(std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    CloseListeners();
    return false;
  };
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return fail("cannot create " + folder_ + ": " + ec.message());
  descriptor_.socket = UniqueSocketName();
  listenFd_ = ListenSocket(descriptor_.socket);
  if (listenFd_ < 0) return fail(std::string("cannot listen: ") + std::strerror(errno));
  tcpFd_ = ListenLoopback(descriptor_.tcpPort);
  if (tcpFd_ < 0) return fail(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
  const pid_t pid = ::getpid();
  if (!WriteFileAtomic(folder_ + "/" + kOwnerFile,
                       std::to_string(pid) + " " + std::to_string(ProcessStartTime(pid)) + "\n"))
    return fail("cannot write " + folder_ + "/" + kOwnerFile);
  if (!WriteFileAtomic(folder_ + "/" + kControlLogFile, ""))
    return fail("cannot write " + folder_ + "/" + kControlLogFile);
  // The enumeration key names the driver, so the serial list passes it by.
  char ids[32];
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", descriptor_.vid, descriptor_.pid);
  std::string key = qir::platform::LocalMachinePath(
      std::string("SYSTEM\\CurrentControlSet\\Enum\\USB\\") + ids + "\\" + descriptor_.instanceId);
  bool written =
      qir::platform::UpdateRegistryFile(prefix_ + "/system.reg", [&](qir::platform::RegFile& reg) {
        reg.SetValue(key, "Service", qir::platform::RegString("libusbK"));
      });
  if (!written) return fail("cannot write " + prefix_ + "/system.reg");
  return true;
}

bool UsbDeviceServer::Run(const std::atomic<bool>& stop, std::string* error) {
  if (!SetUp(error)) return false;
  Serve(stop);
  TearDown();
  return true;
}

bool UsbDeviceServer::Start(std::string* error) {
  if (thread_.joinable()) return true;
  if (!SetUp(error)) return false;
  stopThread_ = false;
  // Published before Start returns, so a caller's first listing sees it.
  Publish(function_.Present(SteadyNowMs()));
  thread_ = std::thread([this] {
    Serve(stopThread_);
    TearDown();
  });
  return true;
}

void UsbDeviceServer::Stop() {
  if (!thread_.joinable()) return;
  stopThread_ = true;
  thread_.join();
}

void UsbDeviceServer::Publish(bool present) {
  std::string path = folder_ + "/" + kDescriptorFile;
  if (present) published_ = WriteFileAtomic(path, FormatDescriptor(descriptor_));
  else if (::unlink(path.c_str()) == 0 || errno == ENOENT) published_ = false;
}

void UsbDeviceServer::RemoveLeftovers(const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(UsbRoot(prefix), ec)) {
    std::ifstream owner(e.path() / kOwnerFile);
    long long pid = 0;
    unsigned long long start = 0;
    if (!(owner >> pid >> start) || pid <= 0 || pid > 0x7FFFFFFF) continue;
    if (!ProcessAlive(static_cast<pid_t>(pid), start)) fs::remove_all(e.path(), ec);
  }
}

void UsbDeviceServer::TearDown() {
  uint64_t now = SteadyNowMs();
  while (!connections_.empty()) CloseConnection(*connections_.back(), false, now);
  CloseListeners();
  std::error_code ec;
  fs::remove_all(folder_, ec);
  published_ = false;
}

void UsbDeviceServer::CloseListeners() {
  for (int* fd : {&listenFd_, &tcpFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void UsbDeviceServer::Accept(int listenFd) {
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  SendAtOnce(fd);
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  connections_.push_back(std::move(c));
  ++accepted_;
  ++openConnections_;
}

void UsbDeviceServer::Serve(const std::atomic<bool>& stop) {
  // The poll list starts with the two listening sockets.
  constexpr size_t kListeners = 2;
  std::vector<pollfd> fds;
  while (!stop) {
    uint64_t now = SteadyNowMs();
    bool present = function_.Present(now);
    if (present != published_) {
      Publish(present);
      // Off the bus: every open handle loses its device.
      if (!present)
        while (!connections_.empty()) CloseConnection(*connections_.back(), false, now);
    }
    bool waiting = false;
    fds.clear();
    fds.push_back({listenFd_, POLLIN, 0});
    fds.push_back({tcpFd_, POLLIN, 0});
    for (auto& c : connections_) {
      fds.push_back({c->fd, static_cast<short>(c->reading ? 0 : POLLIN), 0});
      waiting = waiting || c->reading;
    }
    // Box output has no wake-up of its own: waiting reads poll it.
    int r = ::poll(fds.data(), fds.size(), waiting ? 1 : 5);
    if (r < 0 && errno != EINTR) break;
    now = SteadyNowMs();
    if (fds[0].revents & POLLIN) Accept(listenFd_);
    if (fds[1].revents & POLLIN) Accept(tcpFd_);
    for (size_t i = 0; i < connections_.size();) {
      Connection& c = *connections_[i];
      bool alive = true;
      short ev = i + kListeners < fds.size() && fds[i + kListeners].fd == c.fd
                     ? fds[i + kListeners].revents
                     : 0;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        uint8_t buf[4096];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) c.input.insert(c.input.end(), buf, buf + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) alive = false;
      }
      while (alive && !c.reading && HandleRequest(c, now)) {
      }
      if (alive && c.reading) ServiceRead(c, now);
      if (!alive || c.fd < 0) {
        CloseConnection(c, true, now);
        continue;  // the vector shrank at i
      }
      ++i;
    }
  }
}

// Handles one complete request from the connection's input; false when none
// is complete yet.
bool UsbDeviceServer::HandleRequest(Connection& c, uint64_t now) {
  if (c.input.size() < sizeof(RequestHeader)) return false;
  RequestHeader h;
  std::memcpy(&h, c.input.data(), sizeof h);
  size_t payload = h.op == kRead ? 0 : h.length;
  if (c.input.size() < sizeof h + payload) return false;
  std::vector<uint8_t> data(c.input.begin() + sizeof h, c.input.begin() + sizeof h + payload);
  c.input.erase(c.input.begin(), c.input.begin() + sizeof h + payload);

  ReplyHeader reply;
  std::vector<uint8_t> replyData;
  switch (h.op) {
    case kHello: reply.status = function_.Present(now) ? 0 : ENODEV; break;
    case kControlRequest: {
      ControlRecord rec;
      if (data.size() < 8) {
        reply.status = EINVAL;
        break;
      }
      std::memcpy(rec.setup, data.data(), 8);
      rec.data.assign(data.begin() + 8, data.end());
      Record(rec);
      uint8_t type = rec.setup[0], request = rec.setup[1];
      uint16_t length = static_cast<uint16_t>(rec.setup[6] | rec.setup[7] << 8);
      if (type == kClassInterfaceOut && request == kSetControlLineState && length == 0) {
        // DTR and RTS carry no meaning for the box.
      } else if (type == kClassInterfaceOut && request == kSetLineCoding && length == 7 &&
                 rec.data.size() == 7) {
        std::memcpy(c.coding, rec.data.data(), 7);
        uint32_t rate = rec.data[0] | rec.data[1] << 8 | rec.data[2] << 16 |
                        static_cast<uint32_t>(rec.data[3]) << 24;
        if (c.lineOpen) {
          function_.LineRate(rate, now);
        } else {
          function_.LineOpened(rate, now);
          c.lineOpen = true;
        }
        reply.length = 7;
      } else if (type == kClassInterfaceIn && request == kGetLineCoding && length >= 7) {
        replyData.assign(c.coding, c.coding + 7);
      } else {
        reply.status = EPIPE;  // a stall
      }
      break;
    }
    case kWrite: {
      if (!function_.AcceptsWrites(now)) {
        reply.status = EPIPE;
        break;
      }
      function_.Receive(data.data(), data.size(), now);
      reply.length = static_cast<uint32_t>(data.size());
      Record(TransferRecord{false, h.iface, static_cast<uint8_t>(h.pipe), h.timeout, reply.length,
                            true});
      break;
    }
    case kRead:
      c.reading = true;
      c.read = h;
      c.deadline = now + h.timeout;
      ServiceRead(c, now);
      return true;
    case kFlush:
      if (h.pipe & 0x80) {
        uint8_t sink[512];
        while (function_.TakeOutput(sink, sizeof sink, now) > 0) {
        }
      }
      break;
    default: reply.status = ENOSYS;
  }
  if (!replyData.empty()) reply.length = static_cast<uint32_t>(replyData.size());
  bool sent = SendAll(c.fd, &reply, sizeof reply) &&
              (replyData.empty() || SendAll(c.fd, replyData.data(), replyData.size()));
  if (!sent) {
    ::close(c.fd);
    c.fd = -1;
  }
  return sent;
}

void UsbDeviceServer::ServiceRead(Connection& c, uint64_t now) {
  std::vector<uint8_t> buf(c.read.length);
  size_t n = buf.empty() ? 0 : function_.TakeOutput(buf.data(), buf.size(), now);
  bool timedOut = c.read.timeout != 0 && now >= c.deadline;
  if (n == 0 && !timedOut) return;
  c.reading = false;
  ReplyHeader reply{n > 0 ? 0u : static_cast<uint32_t>(ETIMEDOUT), static_cast<uint32_t>(n)};
  Record(TransferRecord{true, c.read.iface, static_cast<uint8_t>(c.read.pipe), c.read.timeout,
                        reply.length, n > 0});
  if (!SendAll(c.fd, &reply, sizeof reply) || (n > 0 && !SendAll(c.fd, buf.data(), n))) {
    ::close(c.fd);
    c.fd = -1;
  }
}

void UsbDeviceServer::CloseConnection(Connection& c, bool hostClosed, uint64_t now) {
  if (c.fd >= 0) ::close(c.fd);
  // Releasing the handle closes the line; a box that left the bus or a
  // server that stops closes nothing on the box's side.
  if (hostClosed && c.lineOpen) function_.LineClosed(now);
  for (auto it = connections_.begin(); it != connections_.end(); ++it)
    if (it->get() == &c) {
      connections_.erase(it);
      break;
    }
  --openConnections_;
}

void UsbDeviceServer::Record(const ControlRecord& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  controls_.push_back(r);
  std::ofstream(folder_ + "/" + kControlLogFile, std::ios::app) << FormatControlRecord(r);
}

void UsbDeviceServer::Record(const TransferRecord& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  transfers_.push_back(r);
}

std::vector<ControlRecord> UsbDeviceServer::Controls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controls_;
}

std::vector<TransferRecord> UsbDeviceServer::Transfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfers_;
}

}  // namespace qir::sim
