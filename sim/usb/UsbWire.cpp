#include "UsbWire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qir::sim::usbwire {

std::string UsbRoot(const std::string& prefix) { return prefix + "/usb"; }

std::string FolderName(const std::string& instanceId) {
  std::string out;
  for (unsigned char c : instanceId) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '&' || c == '_' || c == '-' || (c == '.' && !out.empty());
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out.empty() ? "%" : out;
}

namespace {

const char* TypeName(uint8_t type) {
  switch (type) {
    case kControl: return "control";
    case kIsochronous: return "isochronous";
    case kBulk: return "bulk";
    case kInterrupt: return "interrupt";
  }
  return nullptr;
}

bool ParseType(std::string_view name, uint8_t& type) {
  for (uint8_t t = kControl; t <= kInterrupt; ++t)
    if (name == TypeName(t)) {
      type = t;
      return true;
    }
  return false;
}

bool ParseNumber(std::string_view text, int base, long& out) {
  if (text.empty()) return false;
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  out = std::strtol(s.c_str(), &end, base);
  return errno == 0 && end && *end == 0;
}

// "bulk:81" or "bulk:81/512".
bool ParsePipe(std::string_view word, Pipe& pipe) {
  auto colon = word.find(':');
  if (colon == std::string_view::npos || !ParseType(word.substr(0, colon), pipe.type)) return false;
  std::string_view rest = word.substr(colon + 1);
  auto slash = rest.find('/');
  long id = 0, size = 64;
  if (!ParseNumber(rest.substr(0, slash), 16, id) || id < 0 || id > 0xFF) return false;
  if (slash != std::string_view::npos &&
      (!ParseNumber(rest.substr(slash + 1), 10, size) || size < 0 || size > 0xFFFF))
    return false;
  pipe.id = static_cast<uint8_t>(id);
  pipe.maxPacket = static_cast<uint16_t>(size);
  return true;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::string FormatDescriptor(const Descriptor& d) {
  char buf[64];
  std::string out;
  std::snprintf(buf, sizeof buf, "Vid=%04X\nPid=%04X\n", d.vid, d.pid);
  out += buf;
  out += "InstanceID=" + d.instanceId + "\n";
  out += "DriverID=" + std::to_string(d.driverId) + "\n";
  out += "Socket=" + d.socket + "\n";
  if (d.tcpPort) out += "Tcp=" + std::to_string(d.tcpPort) + "\n";
  for (size_t i = 0; i < d.interfaces.size(); ++i) {
    out += "Interface=" + std::to_string(i);
    for (const Pipe& p : d.interfaces[i].pipes) {
      std::snprintf(buf, sizeof buf, " %s:%02X/%u", TypeName(p.type), p.id, p.maxPacket);
      out += buf;
    }
    out += "\n";
  }
  return out;
}

bool ParseDescriptor(std::string_view text, Descriptor& out) {
  out = Descriptor{};
  bool vid = false, pid = false, id = false, sock = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty()) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    long n = 0;
    if (key == "Vid" || key == "Pid") {
      if (!ParseNumber(value, 16, n) || n < 0 || n > 0xFFFF) return false;
      (key == "Vid" ? out.vid : out.pid) = static_cast<uint16_t>(n);
      (key == "Vid" ? vid : pid) = true;
    } else if (key == "InstanceID") {
      out.instanceId = std::string(value);
      id = true;
    } else if (key == "DriverID") {
      if (!ParseNumber(value, 10, n)) return false;
      out.driverId = static_cast<int32_t>(n);
    } else if (key == "Socket") {
      out.socket = std::string(value);
      sock = !value.empty();
    } else if (key == "Tcp") {
      if (!ParseNumber(value, 10, n) || n <= 0 || n > 0xFFFF) return false;
      out.tcpPort = static_cast<uint16_t>(n);
    } else if (key == "Interface") {
      auto words = Words(value);
      if (words.empty() || !ParseNumber(words[0], 10, n) ||
          n != static_cast<long>(out.interfaces.size()))
        return false;
      Interface iface;
      for (size_t w = 1; w < words.size(); ++w) {
        Pipe p;
        if (!ParsePipe(words[w], p)) return false;
        iface.pipes.push_back(p);
      }
      out.interfaces.push_back(std::move(iface));
    }
  }
  return vid && pid && id && sock;
}

std::string FormatControlRecord(const ControlRecord& r) {
  std::string out;
  char hex[4];
  for (uint8_t b : r.setup) {
    std::snprintf(hex, sizeof hex, "%02X ", b);
    out += hex;
  }
  out += "|";
  for (uint8_t b : r.data) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    out += hex;
  }
  return out + "\n";
}

std::vector<ControlRecord> ParseControlLog(std::string_view text) {
  std::vector<ControlRecord> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    auto bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    auto setup = Words(line.substr(0, bar));
    auto data = Words(line.substr(bar + 1));
    if (setup.size() != 8) continue;
    ControlRecord r;
    bool ok = true;
    long n = 0;
    for (size_t i = 0; i < 8 && ok; ++i) {
      ok = ParseNumber(setup[i], 16, n) && n >= 0 && n <= 0xFF;
      r.setup[i] = static_cast<uint8_t>(n);
    }
    for (size_t i = 0; i < data.size() && ok; ++i) {
      ok = ParseNumber(data[i], 16, n) && n >= 0 && n <= 0xFF;
      r.data.push_back(static_cast<uint8_t>(n));
    }
    if (ok) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace qir::sim::usbwire
