// TCDC::ListDevices as the main window calls it once a second, on a machine
// with 20 attached libusbK boxes and a registry of 200 enumeration instances
// with 20 present serial ports. Target: median at most 1 ms a call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "UnitCDC.h"
#include "UnitUSB.h"
#include "UsbDeviceServer.h"
#include "libusbK.h"
#include "qir/test/TempDir.h"

namespace {

// A box that never says anything: listing talks to no device anyway.
class QuietBox : public qir::sim::IUsbFunction {
 public:
  void LineOpened(uint32_t, uint64_t) override {}
  void LineRate(uint32_t, uint64_t) override {}
  void LineClosed(uint64_t) override {}
  void Receive(const uint8_t*, size_t, uint64_t) override {}
  size_t TakeOutput(uint8_t*, size_t, uint64_t) override { return 0; }
  bool Present(uint64_t) override { return true; }
};

struct Machine {
  qir::test::TempPrefix prefix;
  QuietBox box;
  std::vector<std::unique_ptr<qir::sim::UsbDeviceServer>> usb;

  Machine() {
    std::filesystem::copy_file(QIR_BENCH_FIXTURE, prefix.RegPath());
    for (int i = 0; i < 20; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "USBK%04d", i);
      usb.push_back(std::make_unique<qir::sim::UsbDeviceServer>(box, qir::sim::BoxDescriptor(id),
                                                                prefix.Path().string()));
      if (!usb.back()->Start(nullptr)) std::abort();
    }
  }
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// Times `listDevices` over the machine with the library bound; the list it
// made last, or nothing when the library did not bind.
template <class F>
qir::TStrings TimeListing(benchmark::State& state, F listDevices) {
  TheMachine();
  qir::TStrings list;
  if (!qir::LoadLibUsbKFromPath(QIR_LIBUSBK_PATH)) {
    state.SkipWithError("libusbK.so did not bind");
    return list;
  }
  for (auto _ : state) {
    listDevices(&list);
    benchmark::DoNotOptimize(list.data());
  }
  qir::FreeLibUsbK();
  return list;
}

void BM_ListDevicesWithUsbBoxes(benchmark::State& state) {
  const qir::TStrings list = TimeListing(state, qir::TCDC::ListDevices);
  if (state.error_occurred()) return;
  if (list.size() != 40) state.SkipWithError("expected 20 serial and 20 USB entries");
  state.counters["entries"] = static_cast<double>(list.size());
}
BENCHMARK(BM_ListDevicesWithUsbBoxes)->Unit(benchmark::kMicrosecond);

// The USB half alone, to tell the library's share from the registry's.
void BM_ListUsbDevices(benchmark::State& state) {
  const qir::TStrings list = TimeListing(state, qir::TUSBPort::ListUsbDevices);
  if (!state.error_occurred() && list.size() != 20) state.SkipWithError("expected 20 USB entries");
}
BENCHMARK(BM_ListUsbDevices)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
