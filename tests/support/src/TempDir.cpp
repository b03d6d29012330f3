// Temporary folders and prefixes for tests.
#include "qir/test/TempDir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "qir/test/Fixtures.h"

namespace qir::test {

namespace fs = std::filesystem;

namespace {

fs::path FreshFolder(std::string_view tag) {
  static std::atomic<unsigned> counter{0};
  const auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p =
        fs::temp_directory_path() / (std::string(tag) + "-" + std::to_string(seed % 1000000007ULL) +
                                     "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

}  // namespace

TempDir::TempDir(std::string_view tag) : path_(FreshFolder(tag)) {}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view name, const std::vector<uint8_t>& bytes) const {
  const fs::path p = path_ / name;
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

std::string TempDir::WriteText(std::string_view name, std::string_view text) const {
  return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

TempPrefix::TempPrefix() : TempDir("qir-prefix") { SetEnv("QIR_PREFIX", Path().string()); }

TempPrefix::~TempPrefix() { SetEnv("QIR_PREFIX", ""); }

void TempPrefix::UseRegFixture(std::string_view name) const {
  fs::copy_file(FixturePath(std::string("reg/") + std::string(name)), RegPath(),
                fs::copy_options::overwrite_existing);
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) ::unsetenv(name);
  else ::setenv(name, value.c_str(), 1);
#endif
}

std::string FixturePath(std::string_view relative) {
  return (fs::path(QIR_TEST_FIXTURES) / relative).string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qir::test
