// Runs a libFuzzer entry point without libFuzzer: every file named on the
// command line (or found in a named folder), then a fixed batch of random and
// truncated inputs from a seeded generator, so a plain build still drives the
// target through malformed data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) seeds.push_back(ReadAll(e.path()));
    } else if (std::filesystem::is_regular_file(p)) {
      seeds.push_back(ReadAll(p));
    } else {
      std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
      return 2;
    }
  }
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  size_t runs = 0;
  // Prefixes and single-byte mutations of each seed.
  for (const auto& s : seeds) {
    for (size_t cut = 0; cut < s.size(); cut += 1 + s.size() / 64) {
      LLVMFuzzerTestOneInput(s.data(), cut);
      ++runs;
    }
    for (int k = 0; k < 200 && !s.empty(); ++k) {
      std::vector<uint8_t> m = s;
      m[rng() % m.size()] = static_cast<uint8_t>(byte(rng));
      LLVMFuzzerTestOneInput(m.data(), m.size());
      ++runs;
    }
  }
  for (int k = 0; k < 2000; ++k) {
    std::vector<uint8_t> r(rng() % 512);
    for (auto& b : r) b = static_cast<uint8_t>(byte(rng));
    LLVMFuzzerTestOneInput(r.data(), r.size());
    ++runs;
  }
  std::printf("replayed %zu seeds and %zu generated inputs\n", seeds.size(), runs);
  return 0;
}
