// JSON text for the reports: every string is valid JSON in valid UTF-8,
// whatever bytes a box's text holds, and well-formed text reads back as it is.
#include <gtest/gtest.h>

#include <string>

#include "JsonText.h"

namespace {

using qir::tool::JsonArray;
using qir::tool::JsonString;
using qir::tool::TJsonObject;

// Pins the exact text the JSON helpers produce, since a report's layout is compared byte for byte.
// Strings are checked first through a table of inputs, then objects and arrays, which take keys
// and values through the same escaping.
TEST(JsonText, Strings) {
  struct Case {
    const char* what;
    std::string in, json;
  };
  // The explicit length 6 keeps the leading NUL, which would otherwise end the literal. Bytes that
  // are not valid UTF-8 come out as a doubled backslash and hex, so a JSON parser reads FF back as
  // the four characters \xFF. C0 AF is refused although its bits would give 2F, a slash.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "E2E [COM5]", R"("E2E [COM5]")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"C0 controls", std::string("\0\x01\t\n\r\x1F", 6),
       R"("\u0000\u0001\u0009\u000A\u000D\u001F")"},
      {"escape sequence", "\x1B[2J", R"("\u001B[2J")"},
      {"DEL", "a\x7F", R"("a\u007F")"},
      {"C1 in UTF-8", "\xC2\x80x\xC2\x9F", R"("\u0080x\u009F")"},
      {"letters beyond ASCII kept", "\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x9E",
       "\"\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x9E\""},
      {"stray bytes", "Q\xFF\x80", R"("Q\\xFF\\x80")"},
      {"cut sequence", "\xE2\x82", R"("\\xE2\\x82")"},
      {"overlong slash", "\xC0\xAF", R"("\\xC0\\xAF")"},
      {"surrogate", "\xED\xA0\x80", R"("\\xED\\xA0\\x80")"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\\xF4\\x90\\x80\\x80")"},
      {"stray byte before a letter", "\xFF\xC3\xA9", "\"\\\\xFF\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JsonString(c.in), c.json);
  }
}

TEST(JsonText, ObjectsAndArrays) {
  EXPECT_EQ(TJsonObject().Text(), "{}");
  // Members keep the order they were added, and an empty string passed to AddOrNull becomes null.
  EXPECT_EQ(TJsonObject()
                .Add("entry", "E2E [COM5]")
                .AddNull("port")
                .AddOrNull("tty", "")
                .AddOrNull("byId", "/dev/x")
                .Add("lines", 4)
                .Add("seconds", -12LL)
                .Add("came back", true)
                .Add("k\"ey", false)
                .Text(),
            R"({"entry": "E2E [COM5]", "port": null, "tty": null, "byId": "/dev/x", "lines": 4, )"
            R"("seconds": -12, "came back": true, "k\"ey": false})");
  EXPECT_EQ(JsonArray({}), "[]\n");
  EXPECT_EQ(JsonArray({"{}"}), "[\n  {}\n]\n");
  // Elements are already JSON text and go in unquoted, so a string needs its quotes beforehand.
  EXPECT_EQ(JsonArray({"1", "\"a\""}), "[\n  1,\n  \"a\"\n]\n");
}

}  // namespace
