// The daemon behind an attached box: serves it on its transport and keeps
// its status and payload log in the state folder until told to stop. The
// box hears the computer's sound at $PREFIX/audio/<instance>.sock.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoxCommands.h"
#include "BoxEars.h"
#include "BoxSimConfig.h"
#include "Boxsim.h"
#include "PtyBox.h"
#include "UsbBoxServer.h"

namespace qir::sim::boxsim {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_stop{false};
std::atomic<uint64_t> g_syncRequests{0};

void OnSignal(int) { g_stop = true; }
void OnSyncSignal(int) { ++g_syncRequests; }

std::string StatusText(const BoxStatus& s, const std::string& transport, const std::string& port,
                       const std::string& entry) {
  std::ostringstream out;
  out << "transport=" << transport << "\n"
      << "port=" << port << "\n"
      << "entry=" << entry << "\n"
      << "present=" << (s.present ? "yes" : "no") << "\n"
      << "mode=" << ModeName(s.mode) << "\n"
      << "version=" << s.version << "\n"
      << "protocol=" << qir::box::ProtocolChar(s.protocol) << "\n"
      << "line=" << (s.lineOpen ? "open" : "closed") << "\n"
      << "rate=" << s.rate << "\n"
      << "payloads=" << s.payloads << "\n"
      << "debug-requests=" << s.debugRequests << "\n";
  return out.str();
}

}  // namespace

int Serve(const Args& a, const fs::path& state, int ready) {
  auto tell = [&](const std::string& line) {
    if (ready < 0) return;
    std::string l = line + "\n";
    if (::write(ready, l.data(), l.size()) < 0) std::perror("boxsim: ready pipe");
    ::close(ready);
    ready = -1;
  };
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  struct sigaction sync {};
  sync.sa_handler = OnSyncSignal;
  ::sigaction(SIGUSR1, &sync, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  BoxModel box(a.config);
  std::unique_ptr<PtyBox> pty;
  std::thread usb;
  std::atomic<int> usbResult{-1};
  std::string entry, port;
  if (a.usb) {
    // Ready only once the box is listed: an attach that returned earlier let
    // the next listing miss it on a busy machine.
    std::atomic<bool> served{false};
    usb =
        std::thread([&] { usbResult = RunUsbBox(box, a.prefix, g_stop, [&] { served = true; }); });
    while (!served && usbResult < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (usbResult >= 0) {
      usb.join();
      tell("error the USB box could not be served (see " + (state / "daemon.log").string() + ")");
      return 1;
    }
    entry = a.config.instanceId;
    port = "usb";
  } else {
    pty = std::make_unique<PtyBox>(box, a.prefix);
    std::string error;
    if (!pty->Start(error)) {
      tell("error " + error);
      return 1;
    }
    entry = pty->Entry();
  }
  BoxEars ears(box, a.prefix, a.config.instanceId);
  std::string earsError;
  if (!ears.Start(earsError))
    std::fprintf(stderr, "boxsim: %s; the box hears nothing\n", earsError.c_str());
  RecordDaemon(state);
  std::string lastStatus;
  size_t logged = 0;
  std::ofstream received(state / "received", std::ios::trunc);
  auto update = [&] {
    if (pty) port = pty->Port(), entry = pty->Entry();
    std::string status =
        StatusText(box.Status(SteadyNowMs()), a.usb ? "usb" : "serial", port, entry);
    if (status != lastStatus && WriteFileAtomic(state / "status", status)) lastStatus = status;
    // Only what arrived since the last tick: the history only grows.
    const size_t before = logged;
    AppendPayloadLog(box, logged, received);
    if (logged != before) received.flush();
  };
  update();
  tell("ready " + entry);
  std::fprintf(stderr, "boxsim: %s attached\n", entry.c_str());
  uint64_t answered = 0;
  while (!g_stop && usbResult < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint64_t requested = g_syncRequests;
    if (requested != answered) {
      // Everything that happened before this moment gets into the files.
      uint64_t asOf = MonotonicUs();
      if (pty) pty->Sync();
      update();
      WriteFileAtomic(state / "synced", std::to_string(asOf));
      answered = requested;
    } else {
      update();
    }
  }
  g_stop = true;
  if (usb.joinable()) usb.join();
  if (pty) pty->Stop();
  update();
  std::error_code ec;
  fs::remove(state / "status", ec);
  fs::remove(state / "started", ec);
  fs::remove(state / "pid", ec);
  std::fprintf(stderr, "boxsim: %s detached\n", entry.c_str());
  return usbResult > 0 ? usbResult.load() : 0;
}

}  // namespace qir::sim::boxsim
