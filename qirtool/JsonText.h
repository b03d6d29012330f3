// JSON text for qirtool's reports (RFC 8259), built a row at a time so a
// report can be written as its rows come.
//
// Strings: the text is taken as UTF-8. '"' and '\' are escaped, and so is
// every control character (C0, DEL and C1, U+0080 to U+009F) as \u00XX, so
// a string never holds a byte a terminal obeys when the report is shown.
// Texts from boxes (a serial number) may hold any bytes: a byte that is not
// part of well-formed UTF-8 becomes the four characters \xNN (the byte's
// value in upper-case hexadecimal), as the console shows it; in the JSON
// source that is "\\xNN". The report thus stays valid UTF-8 and valid JSON,
// and a text that is well-formed UTF-8 reads back as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qir::tool {

// The JSON string for `text`, quotes included.
std::string JsonString(std::string_view text);

// One object, its members in the order they were added, on one line:
// {"entry": "E2E [COM5]", "port": null, "lines": 4}.
class TJsonObject {
 public:
  TJsonObject& Add(std::string_view key, std::string_view text);
  TJsonObject& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  TJsonObject& Add(std::string_view key, long long number);
  TJsonObject& Add(std::string_view key, int number) {
    return Add(key, static_cast<long long>(number));
  }
  TJsonObject& Add(std::string_view key, bool value);
  TJsonObject& AddNull(std::string_view key);
  // A number already written out, such as "12.345".
  TJsonObject& AddNumber(std::string_view key, std::string_view digits);
  // A value already written as JSON: an object's Text(), a JsonArray.
  TJsonObject& AddValue(std::string_view key, std::string_view json) { return Member(key, json); }
  // The text, or null when it is empty.
  TJsonObject& AddOrNull(std::string_view key, std::string_view text);
  // The object so far.
  std::string Text() const { return members_.empty() ? "{}" : "{" + members_ + "}"; }

 private:
  TJsonObject& Member(std::string_view key, std::string_view value);
  std::string members_;
};

// An array of JSON values, one a line, indented by two: "[]" when empty.
// Ends with a line feed.
std::string JsonArray(const std::vector<std::string>& values);

}  // namespace qir::tool
