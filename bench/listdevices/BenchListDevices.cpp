// TCDC::ListDevices on a prefix of 200 enumeration instances (20 of them on
// present ports), the way the main window calls it once a second. Target:
// median at most 1 ms a call, on an unchanged registry and right after a
// change alike. Instructions a call, steadier than time on a shared machine:
// run it under valgrind --tool=callgrind with
// --toggle-collect='qir::TCDC::ListDevices*' and
// --benchmark_filter=AfterChange, then divide the total by the calls= count
// of ListDevices in the output file.
//
// BM_ListDevicesBoxes/N: N boxes attached at once, every one of them present,
// so the cost a box must stay the same from a few boxes to many
// (bench/listdevices/boxes-curve.sh gives instructions a box at 1, 16, 64
// and 128).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "UnitCDC.h"
#include "qir/platform/linux/RegFile.h"
#include "qir/test/TempDir.h"

namespace pf = qir::platform;

namespace {

std::vector<uint8_t> MultiSz(std::initializer_list<const char*> items) {
  std::vector<uint8_t> b;
  for (const char* s : items) {
    b.insert(b.end(), s, s + std::char_traits<char>::length(s));
    b.push_back(0);
  }
  b.push_back(0);
  return b;
}

void FillRegistry(const std::string& regPath) {
  pf::UpdateRegistryFile(regPath, [](pf::RegFile& r) {
    const std::string comm = pf::LocalMachinePath("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    r.SetValue(comm, "\\Device\\Serial0", pf::RegString("COM1"));
    r.SetValue(comm, "\\Device\\Serial1", pf::RegString("COM2"));
    const std::string enumKey =
        pf::LocalMachinePath("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6002");
    for (int i = 0; i < 200; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "QIR%06X", 0x1A2B00 + i * 37);
      const std::string port = "COM" + std::to_string(3 + i);
      const std::string key = enumKey + "\\" + id;
      // One in ten is plugged in now; the rest were attached once.
      if (i % 10 == 0)
        r.SetValue(comm, "\\Device\\USBSER" + std::to_string(1000 + i).substr(1),
                   pf::RegString(port));
      const bool libusbk = i % 10 == 5;  // never one of the present ones
      r.SetValue(key, "DeviceDesc", pf::RegString("@mdmcpq.inf,%usbserial%;USB Serial Device"));
      r.SetValue(key, "LocationInformation", pf::RegString("Port_#0001.Hub_#0004"));
      r.SetValue(key, "Capabilities", pf::RegDword(0x84));
      r.SetValue(key, "Address", pf::RegDword(1));
      r.SetValue(key, "ContainerID", pf::RegString("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"));
      r.SetValue(
          key, "HardwareID",
          pf::RegBinary(MultiSz({"USB\\VID_0403&PID_6002&REV_0100", "USB\\VID_0403&PID_6002"}),
                        pf::kRegMultiSz));
      r.SetValue(key, "CompatibleIDs",
                 pf::RegBinary(MultiSz({"USB\\Class_02&SubClass_02&Prot_01",
                                        "USB\\Class_02&SubClass_02", "USB\\Class_02"}),
                               pf::kRegMultiSz));
      r.SetValue(key, "ClassGUID", pf::RegString("{4d36e978-e325-11ce-bfc1-08002be10318}"));
      r.SetValue(key, "Class", pf::RegString("Ports"));
      r.SetValue(key, "Service", pf::RegString(libusbk ? "libusbK" : "usbser"));
      r.SetValue(key, "Driver",
                 pf::RegString("{4d36e978-e325-11ce-bfc1-08002be10318}\\" + std::to_string(i)));
      r.SetValue(key, "Mfg", pf::RegString("@mdmcpq.inf,%mfgname%;Compatible USB serial device"));
      r.SetValue(key, "FriendlyName", pf::RegString("USB Serial Device (" + port + ")"));
      r.SetValue(key, "ConfigFlags", pf::RegDword(0));
      r.SetValue(key + "\\Device Parameters", "PortName", pf::RegString(port));
      r.SetValue(key + "\\Device Parameters", "SymbolicName",
                 pf::RegString("\\??\\USB#VID_0403&PID_6002#" + std::string(id) +
                               "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
      r.SetValue(key + "\\Properties", "", pf::RegBinary(std::vector<uint8_t>(24, 0x5a)));
    }
  });
}

std::string g_regPath;

void BM_ListDevices(benchmark::State& state) {
  qir::TStrings list;
  for (auto _ : state) {
    qir::TCDC::ListDevices(&list);
    benchmark::DoNotOptimize(list.data());
  }
  if (list.size() != 20) state.SkipWithError("expected 20 serial entries");
  state.counters["entries"] = static_cast<double>(list.size());
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(g_regPath));
}
BENCHMARK(BM_ListDevices)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The first refresh after a change: the registry file differs from the one
// read before, so it is parsed again.
void BM_ListDevicesAfterChange(benchmark::State& state) {
  const std::string& path = g_regPath;
  qir::TStrings list;
  uint32_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pf::UpdateRegistryFile(path, [&](pf::RegFile& r) {
      r.SetValue(pf::LocalMachinePath("SOFTWARE\\QIR"), "Counter", pf::RegDword(++n));
    });
    state.ResumeTiming();
    qir::TCDC::ListDevices(&list);
    benchmark::DoNotOptimize(list.data());
  }
  if (list.size() != 20) state.SkipWithError("expected 20 serial entries");
}
BENCHMARK(BM_ListDevicesAfterChange)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// N attached boxes, as the simulator publishes them: a SERIALCOMM value
// and an enumeration key each.
void FillBoxes(const std::string& regPath, int boxes) {
  pf::UpdateRegistryFile(regPath, [&](pf::RegFile& r) {
    const std::string comm = pf::LocalMachinePath("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    r.SetValue(comm, "\\Device\\Serial0", pf::RegString("COM1"));
    const std::string enumKey =
        pf::LocalMachinePath("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6002");
    for (int i = 0; i < boxes; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "5&%08X&0&1", 0x2A1B3C00 + i * 37);
      char valueName[32];
      std::snprintf(valueName, sizeof valueName, "\\Device\\USBSER%03d", i);
      const std::string port = "COM" + std::to_string(3 + i);
      const std::string key = enumKey + "\\" + id;
      r.SetValue(comm, valueName, pf::RegString(port));
      r.SetValue(key, "DeviceDesc",
                 pf::RegString("@mdmcpq.inf,%usbser.devicedesc%;USB Serial Device"));
      r.SetValue(key, "LocationInformation", pf::RegString("Port_#0001.Hub_#0001"));
      r.SetValue(key, "Capabilities", pf::RegDword(0x84));
      r.SetValue(
          key, "HardwareID",
          pf::RegBinary(MultiSz({"USB\\VID_0403&PID_6002&REV_0100", "USB\\VID_0403&PID_6002"}),
                        pf::kRegMultiSz));
      r.SetValue(key, "ClassGUID", pf::RegString("{4d36e978-e325-11ce-bfc1-08002be10318}"));
      r.SetValue(key, "Class", pf::RegString("Ports"));
      r.SetValue(key, "Service", pf::RegString("usbser"));
      r.SetValue(key, "FriendlyName", pf::RegString("USB Serial Device (" + port + ")"));
      r.SetValue(key, "ConfigFlags", pf::RegDword(0));
      r.SetValue(key + "\\Device Parameters", "PortName", pf::RegString(port));
    }
  });
}

// The refresh the loop below times, apart from the one before it, for
// callgrind's --toggle-collect (boxes-curve.sh).
[[gnu::noinline]] void RefreshBoxList(qir::TStrings& list) {
  qir::TCDC::ListDevices(&list);
  benchmark::DoNotOptimize(list.data());
}

// changed:1 is the refresh right after a box came or went, the costly one:
// the file is parsed again, and the SERIALCOMM values are all read from it;
// changed:0 the refresh of an unchanged registry.
void BM_ListDevicesBoxes(benchmark::State& state) {
  const int boxes = static_cast<int>(state.range(0));
  const bool changed = state.range(1) != 0;
  qir::test::TempDir prefix("qir-bench-boxes");
  const std::string regPath = (prefix.Path() / "system.reg").string();
  FillBoxes(regPath, boxes);
  qir::test::SetEnv("QIR_PREFIX", prefix.Path().string());
  qir::TStrings list;
  // As in a running window, the registry was read before.
  qir::TCDC::ListDevices(&list);
  uint32_t n = 0;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      pf::UpdateRegistryFile(regPath, [&](pf::RegFile& r) {
        r.SetValue(pf::LocalMachinePath("SOFTWARE\\QIR"), "Counter", pf::RegDword(++n));
      });
      state.ResumeTiming();
    }
    RefreshBoxList(list);
  }
  qir::test::SetEnv("QIR_PREFIX", std::filesystem::path(g_regPath).parent_path().string());
  if (list.size() != static_cast<size_t>(boxes)) state.SkipWithError("not every box listed");
  state.counters["boxes"] = boxes;
}
BENCHMARK(BM_ListDevicesBoxes)
    ->ArgNames({"boxes", "changed"})
    ->ArgsProduct({{1, 16, 64, 128}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  auto prefix = std::make_unique<qir::test::TempPrefix>();
  g_regPath = prefix->RegPath();
  FillRegistry(g_regPath);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("QIR_BENCH_KEEP")) {
    std::printf("prefix kept: %s\n", prefix->Path().c_str());
    prefix.release();  // its destructor would remove the folder
  }
  return 0;
}
