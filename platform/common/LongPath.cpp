#include "qir/platform/LongPath.h"

#include <vector>

namespace qir::platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The names of `rest` with "." and ".." worked out; false for a name the
// plain form would trim.
bool Names(std::string_view rest, std::vector<std::string_view>& names) {
  size_t i = 0;
  while (i <= rest.size()) {
    size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view name = rest.substr(i, end - i);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      if (name.back() == '.' || name.back() == ' ') return false;
      names.push_back(name);
    }
    i = end + 1;
  }
  return true;
}

}  // namespace

std::string ExtendedLengthPath(std::string_view path) {
  std::string root;
  std::string_view rest;
  const bool unc = path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) {
    root = std::string("\\\\?\\") + path[0] + ":";
    rest = path.substr(3);
  } else if (unc && (path[2] == '?' || path[2] == '.') &&
             (path.size() == 3 || IsSeparator(path[3]))) {
    return std::string(path);  // already a device or extended-length path
  } else if (unc && !IsSeparator(path[2])) {
    // \\server\share: both names are the root, which ".." never leaves.
    std::vector<std::string_view> parts;
    size_t i = 2;
    for (int n = 0; n < 2 && i < path.size(); ++n) {
      size_t end = i;
      while (end < path.size() && !IsSeparator(path[end])) ++end;
      parts.push_back(path.substr(i, end - i));
      i = end + 1;
    }
    if (parts.size() < 2 || parts[1].empty()) return std::string(path);
    root = "\\\\?\\UNC\\" + std::string(parts[0]) + "\\" + std::string(parts[1]);
    rest = i < path.size() ? path.substr(i) : std::string_view();
  } else {
    return std::string(path);
  }
  std::vector<std::string_view> names;
  if (!Names(rest, names)) return std::string(path);
  std::string out = root;
  if (names.empty()) out += '\\';
  for (const std::string_view name : names) {
    out += '\\';
    out += name;
  }
  return out;
}

}  // namespace qir::platform
