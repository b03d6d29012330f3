// COM names of the system's boxes, kept per box in the user's configuration
// ($XDG_CONFIG_HOME/qir/com-ports, else ~/.config/qir/com-ports), so the same
// box is the same COM port after a replug or a reboot, as Windows' COM Name
// Arbiter keeps it. One line a box: "COM7 0403:6002 A1B2C3". The file is
// only ever appended to, under an flock that every reader takes too.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "posix/SystemBoxes.h"

namespace qir::platform::posix {

namespace {

// The first number a new box gets: COM1 and COM2 are the board's own ports
// on the machines the programs come from.
constexpr unsigned kFirstNumber = 3;

struct Assignment {
  unsigned number = 0;
  ComKey key;
};

std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/qir";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/qir";
}

std::string StorePath() { return ConfigFolder() + "/com-ports"; }

bool SameKey(const ComKey& a, const ComKey& b) {
  return a.vendorId == b.vendorId && a.productId == b.productId && a.id == b.id;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  ::lseek(fd, 0, SEEK_SET);
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// A line that does not read (a torn last line, a hand edit gone wrong) is
// passed over; the first holder of a number keeps it.
std::vector<Assignment> Parse(const std::string& text) {
  std::vector<Assignment> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    char port[16] = {};
    char id[256] = {};
    Assignment a;
    if (std::sscanf(line.c_str(), "%15s %4x:%4x %255s", port, &a.key.vendorId, &a.key.productId,
                    id) != 4)
      continue;
    std::string_view digits = ComDigits(port);
    if (digits.empty()) continue;
    a.number = static_cast<unsigned>(std::stoul(std::string(digits)));
    a.key.id = id;
    bool taken = std::any_of(out.begin(), out.end(), [&](const Assignment& b) {
      return b.number == a.number || SameKey(b.key, a.key);
    });
    if (a.number > 0 && !taken) out.push_back(std::move(a));
  }
  return out;
}

std::string Line(const Assignment& a) {
  char head[48];
  std::snprintf(head, sizeof head, "COM%u %04x:%04x ", a.number, a.key.vendorId, a.key.productId);
  return head + a.key.id + "\n";
}

// The store opened and locked (shared to read, exclusive to add); -1 when it
// cannot be, with `create` making the folder and the file first.
int OpenLocked(bool create) {
  const std::string folder = ConfigFolder();
  if (create) {
    const std::string parent = folder.substr(0, folder.rfind('/'));
    ::mkdir(parent.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
  }
  int fd = ::open(StorePath().c_str(), (create ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, create ? LOCK_EX : LOCK_SH) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

unsigned LowestFree(const std::vector<Assignment>& held) {
  std::set<unsigned> used;
  for (const auto& a : held) used.insert(a.number);
  unsigned n = kFirstNumber;
  while (used.count(n)) ++n;
  return n;
}

}  // namespace

std::string_view ComDigits(std::string_view port) {
  if (port.size() < 4 || port.size() > 8) return {};
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(port[i])) != "COM"[i]) return {};
  std::string_view digits = port.substr(3);
  bool all = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  return all ? digits : std::string_view();
}

std::vector<unsigned> ComNumbersFor(const std::vector<ComKey>& keys) {
  std::vector<unsigned> numbers;
  if (keys.empty()) return numbers;
  int fd = OpenLocked(true);
  if (fd < 0) fd = OpenLocked(false);  // a configuration we may only read
  const std::string text = fd >= 0 ? ReadAll(fd) : std::string();
  std::vector<Assignment> held = Parse(text);
  std::string added;
  for (const ComKey& key : keys) {
    auto it = std::find_if(held.begin(), held.end(),
                           [&](const Assignment& a) { return SameKey(a.key, key); });
    if (it == held.end()) {
      held.push_back({LowestFree(held), key});
      it = held.end() - 1;
      added += Line(*it);
    }
    numbers.push_back(it->number);
  }
  if (!added.empty() && fd >= 0) {
    if (!text.empty() && text.back() != '\n') added.insert(added.begin(), '\n');
    ::lseek(fd, 0, SEEK_END);
    // A short write leaves a torn line, which the next reader passes over.
    if (::write(fd, added.data(), added.size()) > 0) ::fsync(fd);
  }
  if (fd >= 0) ::close(fd);
  return numbers;
}

bool ComOwner(unsigned number, ComKey& key) {
  int fd = OpenLocked(false);
  if (fd < 0) return false;
  const std::vector<Assignment> held = Parse(ReadAll(fd));
  ::close(fd);
  auto it = std::find_if(held.begin(), held.end(),
                         [&](const Assignment& a) { return a.number == number; });
  if (it == held.end()) return false;
  key = it->key;
  return true;
}

}  // namespace qir::platform::posix
