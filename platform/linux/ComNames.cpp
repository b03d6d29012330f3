// COM names of the system's boxes, kept per box in the user's configuration
// ($XDG_CONFIG_HOME/qir/com-ports, else ~/.config/qir/com-ports), so the same
// box is the same COM port after a replug or a reboot, as Windows' COM Name
// Arbiter keeps it. One line a box: "COM7 0403:6002 A1B2C3". The file is
// appended to under an flock that every reader takes too; only forgetting
// rewrites it.
//
// A name given while the file cannot be written (a read-only or root-owned
// folder, a lock another program keeps, no home at all) is kept in this
// process instead, for as long as it runs, so a box listed under a name can
// be opened by it; the reason is said once on stderr.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "linux/SystemBoxes.h"
#include "qir/platform/Console.h"

namespace qir::platform::systembox {

namespace {

// The first number a new box gets: COM1 and COM2 are the board's own ports
// on the machines the programs come from.
constexpr unsigned kFirstNumber = 3;
// The largest number a COM name's five digits carry (ComDigits).
constexpr unsigned kLastNumber = 99999;
// How long a call waits for another program's lock on the file; lineutil's
// list ticks once a second.
constexpr auto kLockWait = std::chrono::milliseconds(250);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

std::string KeyText(const ComKey& k) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x ", k.vendorId & 0xFFFF, k.productId & 0xFFFF);
  return ids + k.id;
}

// Who holds which number, both ways.
struct Names {
  std::unordered_map<std::string, unsigned> byKey;  // KeyText -> number
  std::unordered_map<unsigned, std::string> byNumber;

  // False when the key or the number is taken already.
  bool Add(unsigned number, const std::string& key) {
    if (byKey.count(key) || byNumber.count(number)) return false;
    byKey.emplace(key, number);
    byNumber.emplace(number, key);
    return true;
  }
  void Remove(const std::string& key) {
    auto it = byKey.find(key);
    if (it == byKey.end()) return;
    byNumber.erase(it->second);
    byKey.erase(it);
  }
  // 0 when every number is taken.
  unsigned LowestFree() const {
    for (unsigned n = kFirstNumber; n <= kLastNumber; ++n)
      if (!byNumber.count(n)) return n;
    return 0;
  }
};

std::mutex g_mutex;
Names g_unsaved;  // given here, not held by the file
std::set<std::string> g_said;

void SayOnce(const std::string& text) {
  if (g_said.insert(text).second) PrintOut(stderr, "qir: %s\n", text.c_str());
}

const char kHeldHere[] = "new COM names hold only while this program runs";

// The configuration folder; empty when there is no home to put it in (a
// relative XDG_CONFIG_HOME does not count, as the XDG rules say).
std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/qir";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/qir";
  return {};
}

// mkdir -p with the XDG mode, 0700.
void MakeFolders(const std::string& folder) {
  for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
    ::mkdir(folder.substr(0, at).c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
}

struct Store {
  int fd = -1;
  bool writable = false;
  std::string path;
  ~Store() {
    if (fd >= 0) ::close(fd);
  }
};

// Takes the lock within kLockWait; false when another program keeps it.
bool LockWithin(int fd, int how) {
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (::flock(fd, how | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kLockRetry);
  }
}

// The file opened and locked, for writing when `write` and it can be,
// else for reading; fd -1 when there is none to read. A symbolic link in
// its place is not followed (as root that would write wherever it points).
// Why it cannot be written is said once.
void OpenStore(bool write, Store& s) {
  const std::string folder = ConfigFolder();
  if (folder.empty()) {
    SayOnce(std::string("neither XDG_CONFIG_HOME nor HOME names a folder: ") + kHeldHere);
    return;
  }
  s.path = folder + "/com-ports";
  int why = 0;
  if (write) {
    MakeFolders(folder);
    s.fd = ::open(s.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    why = s.fd < 0 ? errno : 0;
  }
  if (s.fd < 0 && why != ELOOP) s.fd = ::open(s.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (s.fd < 0 && errno == ELOOP) why = ELOOP;
  if (why == ELOOP) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    SayOnce(s.path + " is a symbolic link, which is not followed: " + kHeldHere);
    return;
  }
  s.writable = write && why == 0;
  if (write && !s.writable)
    SayOnce("cannot write " + s.path + " (" + std::strerror(why) + "): " + kHeldHere);
  if (s.fd < 0) return;
  if (LockWithin(s.fd, s.writable ? LOCK_EX : LOCK_SH)) return;
  // Read as it is, unlocked: appends end in whole lines, and a torn one is
  // passed over.
  if (s.writable) SayOnce(s.path + " could not be locked: another program keeps it; " + kHeldHere);
  s.writable = false;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[65536];
  ssize_t n;
  ::lseek(fd, 0, SEEK_SET);
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// A line that does not read (a torn last line, a hand edit gone wrong) is
// passed over; the first holder of a number or a key keeps it.
Names Parse(const std::string& text) {
  Names out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    char port[16] = {};
    char id[256] = {};
    ComKey key;
    if (std::sscanf(line.c_str(), "%15s %4x:%4x %255s", port, &key.vendorId, &key.productId, id) !=
        4)
      continue;
    const std::string_view digits = ComDigits(port);
    if (digits.empty()) continue;
    const auto number = static_cast<unsigned>(std::stoul(std::string(digits)));
    key.id = id;
    if (number > 0) out.Add(number, KeyText(key));
  }
  return out;
}

std::string Line(unsigned number, const std::string& key) {
  return "COM" + std::to_string(number) + " " + key + "\n";
}

bool WriteAll(int fd, const std::string& text) {
  size_t put = 0;
  while (put < text.size()) {
    ssize_t n = ::write(fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  ::fsync(fd);
  return true;
}

// The names this process goes by: those it gave and could not keep in the
// file first, then the file's that do not clash with them. With `give`,
// each of those keys that has none gets the lowest free number, written to
// the file when it can be, else kept here. Holds g_mutex.
Names Current(const std::vector<std::string>* give) {
  Store s;
  OpenStore(give != nullptr, s);
  const std::string text = s.fd >= 0 ? ReadAll(s.fd) : std::string();
  const Names file = Parse(text);
  Names names;
  std::string added;
  for (auto it = g_unsaved.byKey.begin(); it != g_unsaved.byKey.end();) {
    names.Add(it->second, it->first);
    // Kept at last, when the file has room for it.
    if (s.writable && !file.byKey.count(it->first) && !file.byNumber.count(it->second)) {
      added += Line(it->second, it->first);
      g_unsaved.byNumber.erase(it->second);
      it = g_unsaved.byKey.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [key, number] : file.byKey) names.Add(number, key);
  if (give) {
    for (const std::string& key : *give) {
      if (names.byKey.count(key)) continue;
      const unsigned number = names.LowestFree();
      if (number == 0) {
        SayOnce("no COM name is free for " + key);
        continue;
      }
      names.Add(number, key);
      if (s.writable) added += Line(number, key);
      else g_unsaved.Add(number, key);
    }
  }
  if (!added.empty()) {
    if (!text.empty() && text.back() != '\n') added.insert(added.begin(), '\n');
    ::lseek(s.fd, 0, SEEK_END);
    // A short write leaves a torn line, which the next reader passes over.
    WriteAll(s.fd, added);
  }
  return names;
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

ComNamesFileState ComNamesFile() {
  ComNamesFileState out;
  const std::string folder = ConfigFolder();
  if (folder.empty()) {
    out.state = "neither XDG_CONFIG_HOME nor HOME names a folder: names hold while a program runs";
    return out;
  }
  out.path = folder + "/com-ports";
  struct stat st {};
  if (::lstat(out.path.c_str(), &st) != 0) {
    out.state = errno == ENOENT ? "not made yet (made when a box is first seen)"
                                : std::string("cannot be looked at: ") + std::strerror(errno);
    return out;
  }
  if (S_ISLNK(st.st_mode)) {
    out.state = "a symbolic link, which is not followed: names hold while a program runs";
    return out;
  }
  const int fd = ::open(out.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    out.state = std::string("cannot be read: ") + std::strerror(errno);
    return out;
  }
  const size_t names = Parse(ReadAll(fd)).byNumber.size();
  ::close(fd);
  out.state = std::to_string(names) + (names == 1 ? " name kept" : " names kept");
  if (::access(out.path.c_str(), W_OK) != 0)
    out.state += std::string("; cannot be written (") + std::strerror(errno) +
                 "): new names hold while a program runs";
  return out;
}

std::vector<unsigned> ComNumbersFor(const std::vector<ComKey>& keys) {
  std::vector<unsigned> numbers;
  if (keys.empty()) return numbers;
  std::vector<std::string> texts;
  for (const ComKey& k : keys) texts.push_back(KeyText(k));
  std::lock_guard<std::mutex> lock(g_mutex);
  const Names names = Current(&texts);
  for (const std::string& t : texts) {
    auto it = names.byKey.find(t);
    numbers.push_back(it == names.byKey.end() ? 0 : it->second);
  }
  return numbers;
}

bool ComOwner(unsigned number, ComKey& key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Names names = Current(nullptr);
  auto it = names.byNumber.find(number);
  if (it == names.byNumber.end()) return false;
  // "0403:6002 A1B2C3"
  const std::string& text = it->second;
  if (std::sscanf(text.c_str(), "%4x:%4x", &key.vendorId, &key.productId) != 2 || text.size() < 10)
    return false;
  key.id = text.substr(10);
  return true;
}

ForgetResult ForgetComNamesExcept(const std::vector<ComKey>& attached) {
  ForgetResult result;
  std::set<std::string> keep;
  for (const ComKey& k : attached) keep.insert(KeyText(k));
  std::lock_guard<std::mutex> lock(g_mutex);
  std::set<unsigned> forgotten;
  for (auto it = g_unsaved.byKey.begin(); it != g_unsaved.byKey.end();) {
    if (keep.count(it->first)) {
      ++it;
      continue;
    }
    forgotten.insert(it->second);
    g_unsaved.byNumber.erase(it->second);
    it = g_unsaved.byKey.erase(it);
  }
  const std::string folder = ConfigFolder();
  result.path = folder.empty() ? std::string() : folder + "/com-ports";
  int fd = folder.empty() ? -1 : ::open(result.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && !folder.empty() && errno != ENOENT) {
    result.error = std::strerror(errno);
  } else if (fd >= 0 && !LockWithin(fd, LOCK_EX)) {
    result.error = "another program keeps it locked";
  } else if (fd >= 0) {
    const std::string text = ReadAll(fd);
    // Line by line, so what a hand edit left stays as it was.
    std::string kept;
    size_t at = 0;
    bool changed = false;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      const Names one = Parse(line);
      if (one.byKey.size() == 1 && !keep.count(one.byKey.begin()->first)) {
        forgotten.insert(one.byKey.begin()->second);
        changed = true;
        continue;
      }
      kept += line + "\n";
    }
    if (changed &&
        (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 || !WriteAll(fd, kept)))
      result.error = std::strerror(errno);
  }
  if (fd >= 0) ::close(fd);
  result.forgotten.assign(forgotten.begin(), forgotten.end());
  return result;
}

}  // namespace qir::platform::systembox
