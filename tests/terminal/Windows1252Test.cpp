// Received bytes decode as a Western Windows machine shows them.
#include <gtest/gtest.h>

#include "Windows1252.h"

namespace {

TEST(Windows1252, CharactersOfTheCodePage) {
  struct Case {
    uint8_t byte;
    char16_t character;
  };
  const Case cases[] = {
      {0x00, 0x0000}, {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC},
      {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F},
      {0x90, 0x0090}, {0x93, 0x201C}, {0x99, 0x2122}, {0x9D, 0x009D},
      {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(qir::Windows1252Char(c.byte), c.character);
    EXPECT_EQ(static_cast<uint8_t>(qir::Windows1252Byte(c.character)), c.byte);
  }
}

TEST(Windows1252, CharactersOutsideTheCodePageGoAsQuestionMarks) {
  for (char16_t c : {char16_t(0x0100), char16_t(0x0628), char16_t(0x2603), char16_t(0x0080)}) {
    SCOPED_TRACE(int(c));
    EXPECT_EQ(qir::Windows1252Byte(c), '?');
  }
}

TEST(Windows1252, WholeTextsKeepEveryByte) {
  const std::string bytes("a\0\x80\xe9", 4);
  EXPECT_EQ(qir::DecodeWindows1252(bytes), std::u16string(u"a\0\u20ac\u00e9", 4));
  EXPECT_EQ(qir::Windows1252ToUtf8(bytes), std::string("a\0\xe2\x82\xac\xc3\xa9", 7));
}

}  // namespace
