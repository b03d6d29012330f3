// qirtool list --json --query on N boxsim boxes, half serial and half USB,
// in real time: every box is asked at once, so 16 boxes should take little
// more than one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"

namespace {

// The command's standard output.
std::string Shell(const std::string& cmd) { return qir::test::Shell(cmd).out; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void BM_ListQuery(benchmark::State& state) {
  const qir::test::TempPrefix dir;
  std::string prefix = "'";
  prefix.append(dir.Path().string()).append("'");
  const auto boxes = static_cast<size_t>(state.range(0));
  for (size_t i = 0; i < boxes; ++i)
    Shell(std::string(BOXSIM_PATH) + " attach --prefix " + prefix + (i % 2 ? " --usb" : "") +
          " --instance BENCH" + std::to_string(i) + " >/dev/null 2>&1");
  const std::string list =
      "QIR_PREFIX=" + prefix + " " + std::string(QIRTOOL_PATH) + " list --json --query";
  for (auto _ : state) {
    const std::string out = Shell(list);
    if (Count(out, "\"model\"") != boxes) {
      state.SkipWithError(("not every box answered: " + out).c_str());
      break;
    }
  }
  state.counters["boxes"] = static_cast<double>(boxes);
  Shell(std::string(BOXSIM_PATH) + " detach --all --prefix " + prefix + " >/dev/null 2>&1");
}

BENCHMARK(BM_ListQuery)
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
