// LoadFromFile of a 16 MiB update file: read, size rules, check word.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/test/TempDir.h"

namespace {

std::string MakeSixteenMiB() {
  static const qir::test::TempDir scratch("bench-update-load");
  static const std::string path = [] {
    std::vector<uint8_t> image(16 * 1024 * 1024 - 80 * 1024);
    std::mt19937 rng(7);
    for (auto& b : image) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> file = qir::MakeUpdateFile("QIR-4L 9.99", image, 252);
    const std::string p = scratch / "16mib.qiru";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    return p;
  }();
  return path;
}

void BM_LoadFromFile16MiB(benchmark::State& state) {
  const std::string path = MakeSixteenMiB();
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  for (auto _ : state) {
    qir::TUFile f;
    if (!f.LoadFromFile(path) || !f.IsLoaded()) state.SkipWithError(f.GetErrorText().c_str());
    benchmark::DoNotOptimize(f);
  }
}

BENCHMARK(BM_LoadFromFile16MiB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
