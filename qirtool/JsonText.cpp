#include "JsonText.h"

#include <cstdint>

#include "ConsoleText.h"

namespace qir::tool {

namespace {

const char kDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, const char* lead, uint8_t b) {
  out += lead;
  out += kDigits[b >> 4];
  out += kDigits[b & 0x0F];
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    const size_t n = Utf8SequenceLength(text.substr(i));
    if (n == 0) {
      AppendHex(out, "\\\\x", b);
    } else if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0x7F) {
      AppendHex(out, "\\u00", b);
    } else if (n == 2 && b == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
      AppendHex(out, "\\u00", static_cast<uint8_t>(text[i + 1]));  // C1: U+0080 to U+009F
    } else {
      out.append(text.substr(i, n));
    }
    i += n == 0 ? 1 : n;
  }
  out += '"';
  return out;
}

TJsonObject& TJsonObject::Member(std::string_view key, std::string_view value) {
  if (!members_.empty()) members_ += ", ";
  members_ += JsonString(key);
  members_ += ": ";
  members_ += value;
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, std::string_view text) {
  return Member(key, JsonString(text));
}

TJsonObject& TJsonObject::Add(std::string_view key, long long number) {
  return Member(key, std::to_string(number));
}

TJsonObject& TJsonObject::Add(std::string_view key, bool value) {
  return Member(key, value ? "true" : "false");
}

TJsonObject& TJsonObject::AddNull(std::string_view key) { return Member(key, "null"); }

TJsonObject& TJsonObject::AddNumber(std::string_view key, std::string_view digits) {
  return Member(key, digits);
}

TJsonObject& TJsonObject::AddOrNull(std::string_view key, std::string_view text) {
  return text.empty() ? AddNull(key) : Add(key, text);
}

std::string JsonArray(const std::vector<std::string>& values) {
  if (values.empty()) return "[]\n";
  std::string out = "[\n";
  for (size_t i = 0; i < values.size(); ++i) {
    out += "  ";
    out += values[i];
    out += i + 1 < values.size() ? ",\n" : "\n";
  }
  out += "]\n";
  return out;
}

}  // namespace qir::tool
