// What many tests need: a private prefix, and waiting for something that
// happens in real time.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace qirtest {

// A fresh folder that plays the Windows machine (QIR_PREFIX) while it lives.
class TempPrefix {
 public:
  TempPrefix() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qir-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    ::setenv("QIR_PREFIX", path_.c_str(), 1);
  }
  ~TempPrefix() {
    ::unsetenv("QIR_PREFIX");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempPrefix(const TempPrefix&) = delete;
  TempPrefix& operator=(const TempPrefix&) = delete;

  const std::string& Path() const { return path_; }
  std::string RegPath() const { return path_ + "/system.reg"; }

 private:
  std::string path_;
};

// Polls `ready` until it holds or a generous deadline passes.
template <class F>
bool WaitFor(F ready, int ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qirtest
