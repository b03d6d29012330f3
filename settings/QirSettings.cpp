/*
 * Holds one set of settings for the whole process, guarded by a mutex. The first call to Settings
 * fills it from the built-in defaults and lays `qir.ini` from the executable's folder over them;
 * OverrideSettings replaces the whole set. Lines of the file that cannot be used leave the earlier
 * value in place.
 */
#include "QirSettings.h"

#include <mutex>
#include <optional>
#include <sstream>

#include "qir/platform/File.h"
#include "qir/platform/Paths.h"

namespace qir {

SharedSettings DefaultSettings() {
  SharedSettings s;
  s.identMarker = "QIRCallerID";
  s.debugSeed = 0x2F6B1D35u;
  s.debugFirstWeight = 0x0000C0DEu;
  s.debugFactor = 0x01000193u;
  s.recordKeySeed = 0x7A3C5E91u;
  s.recordKeyStep = 0x9E3779B9u;
  return s;
}

namespace {

std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::optional<uint32_t> ParseNumber(const std::string& v) {
  if (v.empty()) return std::nullopt;
  try {
    size_t used = 0;
    // Base 0 reads "0x10" as 16 and "010" as octal 8. The check on `used` refuses trailing text
    // such as "12ab", and "-1" wraps to a value too large to pass.
    unsigned long long n = std::stoull(v, &used, 0);
    if (used != v.size() || n > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(n);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::mutex g_mutex;
std::optional<SharedSettings> g_settings;

}  // namespace

bool LoadSettingsFile(const std::string& path, SharedSettings& into) {
  std::FILE* file = platform::OpenFile(path, "r");
  if (!file) return false;
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Splits at the first '=', so a marker may itself contain one. When a key is repeated, the
    // last usable line wins.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (key == "identMarker") {
      if (!value.empty()) into.identMarker = value;
      continue;
    }
    auto n = ParseNumber(value);
    if (!n) continue;
    if (key == "debugSeed") into.debugSeed = *n;
    else if (key == "debugFirstWeight") into.debugFirstWeight = *n;
    else if (key == "debugFactor") into.debugFactor = *n;
    else if (key == "recordKeySeed") into.recordKeySeed = *n;
    else if (key == "recordKeyStep") into.recordKeyStep = *n;
  }
  return true;
}

const SharedSettings& Settings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_settings) {
    SharedSettings s = DefaultSettings();
    // The result is ignored: without the file the defaults stand.
    LoadSettingsFile(platform::ExecutableDir() + "/qir.ini", s);
    g_settings = s;
  }
  return *g_settings;
}

void OverrideSettings(const SharedSettings& s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Called before the first Settings, this also keeps the file from being read.
  g_settings = s;
}

}  // namespace qir
