// Temporary folders for tests, removed with everything in them at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qir::test {

class TempDir {
 public:
  // A fresh folder under the system's temporary folder; throws when none
  // can be made.
  explicit TempDir(std::string_view tag = "qir-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  // Writes a file in the folder and returns its full path.
  std::string Write(std::string_view name, const std::vector<uint8_t>& bytes) const;
  std::string WriteText(std::string_view name, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

// A fresh folder that plays the Windows machine: QIR_PREFIX names it while it
// lives, and is unset again afterwards.
class TempPrefix : public TempDir {
 public:
  TempPrefix();
  ~TempPrefix();

  std::string RegPath() const { return (Path() / "system.reg").string(); }
  // Copies a registry fixture (see FixturePath) in as system.reg.
  void UseRegFixture(std::string_view name) const;
};

// Sets or (value empty) removes an environment variable of this process.
void SetEnv(const char* name, const std::string& value);

}  // namespace qir::test
