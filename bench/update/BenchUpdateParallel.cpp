// One `qirtool update --all` on N boxsim boxes, half serial and half USB,
// a 64 KiB image each, in real time: the boxes pace an update, so N boxes
// should take little more than one. Reports the run's wall time, its ratio
// to one box's, and qirtool's CPU time and peak resident memory per box.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"

extern char** environ;

namespace {

// The command's standard output.
std::string Shell(const std::string& cmd) { return qir::test::Shell(cmd).out; }

struct TRun {
  int status = -1;
  double seconds = 0, cpuSeconds = 0;
  long maxRssKiB = 0;
};

// The command's exit status, wall time and its own resource use.
TRun Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  TRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.cpuSeconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                   static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  run.maxRssKiB = use.ru_maxrss;
  return run;
}

double g_oneBoxSeconds = 0;

void BM_UpdateParallel(benchmark::State& state) {
  const qir::test::TempPrefix dir;
  const std::string prefix = qir::test::Quote(dir.Path().string());
  const std::string box = std::string(BOXSIM_PATH) + " ";
  const auto boxes = static_cast<size_t>(state.range(0));
  const std::string file = dir / "new.qiru";
  Shell(box + "firmware --version 'QIR-4L 1.21' --size 65536 -o " + prefix + "/fw.bin");
  Shell(std::string(QIRTOOL_PATH) + " pack --version 'QIR-4L 1.21' --image " + prefix +
        "/fw.bin --record-size 240 -o '" + file + "'");
  TRun run;
  for (auto _ : state) {
    state.PauseTiming();
    Shell(box + "detach --all >/dev/null 2>&1");
    // Half serial and half USB; one box is a serial one.
    for (size_t i = 0; i < boxes; ++i)
      Shell(box + "attach" + (i % 2 ? " --usb" : "") + " --instance PAR" + std::to_string(i) +
            " >/dev/null 2>&1");
    state.ResumeTiming();
    run = Spawn({QIRTOOL_PATH, "update", "--all", file, "--yes"});
    state.SetIterationTime(run.seconds);
    if (run.status != 0) {
      state.SkipWithError("not every box was updated");
      break;
    }
  }
  Shell(box + "detach --all >/dev/null 2>&1");
  if (boxes == 1) g_oneBoxSeconds = run.seconds;
  state.counters["boxes"] = static_cast<double>(boxes);
  state.counters["seconds"] = run.seconds;
  if (g_oneBoxSeconds > 0) state.counters["ratio"] = run.seconds / g_oneBoxSeconds;
  state.counters["cpu_ms_per_box"] = run.cpuSeconds * 1000 / static_cast<double>(boxes);
  state.counters["rss_KiB_per_box"] =
      static_cast<double>(run.maxRssKiB) / static_cast<double>(boxes);
  state.counters["rss_KiB"] = static_cast<double>(run.maxRssKiB);
}

// One box first: the others' ratio is to it.
BENCHMARK(BM_UpdateParallel)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
