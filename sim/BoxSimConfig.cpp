#include "BoxSimConfig.h"

#include <sstream>

#include "BoxCommands.h"
#include "BoxDebugOptions.h"
#include "NumberText.h"

namespace qir::sim {

std::optional<long long> ParseNumber(const std::string& text, long long min, long long max) {
  return ParseWhole(text, min, max);
}

std::optional<uint8_t> ParseLines(const std::string& text) {
  if (text == "none") return uint8_t{0};
  if (text.empty() || text.back() == ',') return std::nullopt;
  uint8_t lines = 0;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    auto line = ParseNumber(item, 1, 8);
    if (!line) return std::nullopt;
    lines |= LineBit(static_cast<int>(*line));
  }
  if (!lines) return std::nullopt;
  return lines;
}

std::string LinesText(uint8_t lines) {
  std::string out;
  for (int line = 1; line <= 8; ++line)
    if (lines & LineBit(line)) out.append(out.empty() ? "" : ",").append(std::to_string(line));
  return out.empty() ? "none" : out;
}

std::optional<BoxFault> ParseFault(const std::string& text) {
  using Kind = BoxFault::Kind;
  if (text == "no") return BoxFault{};
  if (text == "no-return") return BoxFault{Kind::NoReturn, 0};
  if (text == "short-first-reply") return BoxFault{Kind::ShortFirstReply, 0};
  struct Named {
    const char* name;
    Kind kind;
  };
  for (Named n : {Named{"bad-checksum=", Kind::BadChecksum}, Named{"long-ack=", Kind::LongAck},
                  Named{"silent=", Kind::Silent}}) {
    std::string prefix = n.name;
    if (text.rfind(prefix, 0) != 0) continue;
    auto k = ParseNumber(text.substr(prefix.size()), 0, 1'000'000'000);
    if (!k) return std::nullopt;
    return BoxFault{n.kind, static_cast<int>(*k)};
  }
  return std::nullopt;
}

std::string FaultText(const BoxFault& f) {
  using Kind = BoxFault::Kind;
  switch (f.kind) {
    case Kind::None: return "no";
    case Kind::NoReturn: return "no-return";
    case Kind::ShortFirstReply: return "short-first-reply";
    case Kind::BadChecksum: return "bad-checksum=" + std::to_string(f.record);
    case Kind::LongAck: return "long-ack=" + std::to_string(f.record);
    case Kind::Silent: return "silent=" + std::to_string(f.record);
  }
  return "no";
}

std::optional<int> ParseProtocol(const std::string& text) {
  if (text == "0") return qir::box::kProtocolAutomatic;
  if (text.size() != 1) return std::nullopt;
  int p = qir::box::ProtocolFromChar(text[0]);
  if (p < 0) return std::nullopt;
  return p;
}

std::map<std::string, std::string> ParseKeyValues(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string ConfigText(const BoxConfig& c, bool usb) {
  std::ostringstream out;
  out << "instance=" << c.instanceId << "\n"
      << "transport=" << (usb ? "usb" : "serial") << "\n"
      << "port=" << c.port << "\n"
      << "version=" << c.version << "\n"
      << "lines=" << c.lines << "\n"
      << "protocol=" << qir::box::ProtocolChar(c.protocol) << "\n"
      << "drop-ms=" << c.dropMs << "\n"
      << "version-zero=" << (c.versionZero ? "yes" : "no") << "\n"
      << "reply-delay-ms=" << c.replyDelayMs << "\n"
      << "fault=" << FaultText(c.fault) << "\n"
      << "model-lines=" << c.modelLines << "\n"
      << "deaf-fsk=" << LinesText(c.deafFsk) << "\n"
      << "deaf-dtmf=" << LinesText(c.deafDtmf) << "\n"
      << DebugConfigText(c.debug);
  return out.str();
}

bool ParseConfigText(const std::string& text, BoxConfig& c, bool& usb) {
  bool ok = true;
  for (const auto& [key, value] : ParseKeyValues(text)) {
    bool debugKey = false;
    ok = ParseDebugConfigKey(key, value, c.debug, debugKey) && ok;
    if (debugKey) continue;
    if (key == "instance") c.instanceId = value;
    else if (key == "transport") usb = value == "usb";
    else if (key == "port") c.port = value;
    else if (key == "version") c.version = value;
    else if (key == "lines") {
      auto v = ParseNumber(value, 1, 8);
      if (v) c.lines = static_cast<int>(*v);
      ok = ok && v;
    } else if (key == "protocol") {
      auto v = ParseProtocol(value);
      if (v) c.protocol = *v;
      ok = ok && v;
    } else if (key == "drop-ms" || key == "reply-delay-ms") {
      auto v = ParseNumber(value, 0, 3'600'000);
      if (v) (key == "drop-ms" ? c.dropMs : c.replyDelayMs) = static_cast<uint32_t>(*v);
      ok = ok && v;
    } else if (key == "version-zero") {
      ok = ok && (value == "yes" || value == "no");
      c.versionZero = value == "yes";
    } else if (key == "model-lines") {
      auto v = ParseNumber(value, -1, 9);
      if (v) c.modelLines = static_cast<int>(*v);
      ok = ok && v;
    } else if (key == "deaf-fsk" || key == "deaf-dtmf") {
      auto v = ParseLines(value);
      if (v) (key == "deaf-fsk" ? c.deafFsk : c.deafDtmf) = *v;
      ok = ok && v;
    } else if (key == "fault") {
      auto v = ParseFault(value);
      if (v) c.fault = *v;
      ok = ok && v;
    }
  }
  return ok;
}

}  // namespace qir::sim
