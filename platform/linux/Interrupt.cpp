#include "qir/platform/Interrupt.h"

#include <signal.h>

#include <atomic>

namespace qir::platform {

namespace {

std::atomic<void (*)()> g_handler{nullptr};

void OnSigint(int) {
  if (auto* handler = g_handler.load()) handler();
}

}  // namespace

void OnInterrupt(void (*handler)()) {
  g_handler.store(handler);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // Reads in progress go on: the handler only marks the stop.
  action.sa_flags = SA_RESTART;
  action.sa_handler = handler ? OnSigint : SIG_DFL;
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace qir::platform
