// The registry file stand-in: the export text read and written, and the
// locked update of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qir/platform/Error.h"
#include "qir/platform/linux/RegFile.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

namespace pf = qir::platform;
namespace fs = std::filesystem;

const char* const kEnum =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6002";

std::vector<uint8_t> Bytes(std::string_view s, bool zero = true) {
  std::vector<uint8_t> b(s.begin(), s.end());
  if (zero) b.push_back(0);
  return b;
}

TEST(RegFile, ParsesEveryValueForm) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Test]\r\n"
      "@=\"default\"\r\n"
      "\"Path\"=\"C:\\\\Windows\\\\\\\"q\\\"\"\r\n"
      "\"Count\"=dword:0000002a\r\n"
      "\"Blob\"=hex:01,02,ff,\\\r\n"
      "  10,20\r\n"
      "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\"None\"=hex(0):\r\n";
  auto reg = pf::RegFile::Parse(text);
  const char* key = "HKEY_LOCAL_MACHINE\\SYSTEM\\Test";
  EXPECT_EQ(reg.ValueNames(key),
            (std::vector<std::string>{"", "Path", "Count", "Blob", "Expand", "Qword", "None"}));
  EXPECT_EQ(pf::RegText(*reg.GetValue(key, "")), "default");
  EXPECT_EQ(reg.GetValue(key, "path")->bytes, Bytes("C:\\Windows\\\"q\""));
  EXPECT_EQ(reg.GetValue(key, "Count")->type, pf::kRegDword);
  EXPECT_EQ(reg.GetValue(key, "Count")->bytes, (std::vector<uint8_t>{42, 0, 0, 0}));
  EXPECT_EQ(reg.GetValue(key, "Blob")->bytes, (std::vector<uint8_t>{1, 2, 0xff, 0x10, 0x20}));
  EXPECT_EQ(reg.GetValue(key, "Expand")->type, pf::kRegExpandSz);
  EXPECT_EQ(reg.GetValue(key, "Expand")->bytes, Bytes("%A%"));
  EXPECT_EQ(reg.GetValue(key, "Qword")->type, pf::kRegQword);
  EXPECT_EQ(reg.GetValue(key, "None")->type, pf::kRegNone);
  EXPECT_TRUE(reg.GetValue(key, "None")->bytes.empty());
}

TEST(RegFile, NamesCompareWithoutCaseAndKeepOrder) {
  pf::RegFile reg;
  reg.SetValue(std::string(kEnum) + "\\ZZZ", "Service", pf::RegString("usbser"));
  reg.SetValue(std::string(kEnum) + "\\AAA", "Service", pf::RegString("libusbK"));
  reg.SetValue(std::string(kEnum) + "\\mmm", "Service", pf::RegString("x"));
  EXPECT_EQ(reg.SubkeyNames(kEnum), (std::vector<std::string>{"ZZZ", "AAA", "mmm"}));
  std::string lower = "hkey_local_machine\\system\\currentcontrolset\\enum\\usb\\vid_0403&pid_6002";
  EXPECT_EQ(reg.SubkeyNames(lower).size(), 3u);
  EXPECT_NE(reg.FindKey(lower + "\\MMM"), nullptr);
  EXPECT_EQ(pf::RegText(*reg.GetValue(lower + "\\aaa", "SERVICE")), "libusbK");
  // Setting an existing name in other case replaces it in place, keeping its spelling.
  reg.SetValue(lower + "\\aaa", "SERVICE", pf::RegString("usbser"));
  EXPECT_EQ(reg.ValueNames(std::string(kEnum) + "\\AAA"), (std::vector<std::string>{"Service"}));
  EXPECT_EQ(reg.FindKey(""), nullptr);
  EXPECT_EQ(reg.FindKey("\\\\"), nullptr);
  EXPECT_NE(reg.FindKey("\\HKEY_LOCAL_MACHINE\\\\SYSTEM\\"), nullptr);
}

TEST(RegFile, DeletesKeysValuesAndTrees) {
  const std::string text =
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"v\"=\"1\"\n"
      "[HKEY_LOCAL_MACHINE\\A\\D]\n\"w\"=\"2\"\n\"x\"=\"3\"\n"
      "[-HKEY_LOCAL_MACHINE\\A\\b]\n"
      "[HKEY_LOCAL_MACHINE\\A\\D]\n\"W\"=-\n";
  auto reg = pf::RegFile::Parse(text);
  EXPECT_EQ(reg.SubkeyNames("HKEY_LOCAL_MACHINE\\A"), (std::vector<std::string>{"D"}));
  EXPECT_EQ(reg.ValueNames("HKEY_LOCAL_MACHINE\\A\\D"), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(reg.DeleteKey("HKEY_LOCAL_MACHINE\\A"));
  EXPECT_FALSE(reg.DeleteKey("HKEY_LOCAL_MACHINE\\A"));
  EXPECT_FALSE(reg.DeleteValue("HKEY_LOCAL_MACHINE\\A", "x"));
  EXPECT_EQ(reg.FindKey("HKEY_LOCAL_MACHINE\\A\\D"), nullptr);
}

TEST(RegFile, RoundTripKeepsTypesBytesAndOrder) {
  pf::RegFile reg;
  std::string k = pf::LocalMachinePath("\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter");
  std::vector<uint8_t> big(100);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  reg.SetValue(k, "ComDB", pf::RegBinary(big));
  reg.SetValue(k, "", pf::RegString("quote \" and \\ back"));
  reg.SetValue(k, "Exp", pf::RegString("%SystemRoot%\\\xd9\x82\xf0\x9f\x98\x80", pf::kRegExpandSz));
  reg.SetValue(k, "Multi", pf::RegString("one", pf::kRegMultiSz));
  reg.SetValue(k, "Dw", pf::RegDword(0xdeadbeef));
  reg.SetValue(k, "Two lines", pf::RegString("a\r\nb"));
  reg.SetValue(k, "Odd", pf::RegBinary({1, 2, 3}, 0x1234));
  reg.SetValue(k, "Empty", pf::RegBinary({}));
  reg.CreateKey(k + "\\Empty Subkey");
  std::string text = reg.Serialize();
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  auto back = pf::RegFile::Parse(text);
  EXPECT_EQ(back.ValueNames(k), reg.ValueNames(k));
  for (const auto& name : reg.ValueNames(k)) {
    SCOPED_TRACE(name);
    ASSERT_NE(back.GetValue(k, name), nullptr);
    EXPECT_EQ(back.GetValue(k, name)->type, reg.GetValue(k, name)->type);
    EXPECT_EQ(back.GetValue(k, name)->bytes, reg.GetValue(k, name)->bytes);
  }
  EXPECT_EQ(back.SubkeyNames(k), (std::vector<std::string>{"Empty Subkey"}));
  EXPECT_EQ(back.Serialize(), text);
  // Long hex data is wrapped with continuations, as the editor writes it.
  EXPECT_NE(text.find(",\\\r\n  "), std::string::npos);
}

TEST(RegFile, ReadsUtf16AndUtf8ByteOrderMarks) {
  std::string body =
      "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"n\"=\"v\"\r\n";
  std::string utf16 = "\xff\xfe";
  for (char c : body) {
    utf16 += c;
    utf16 += '\0';
  }
  for (const std::string& text : {utf16, "\xef\xbb\xbf" + body}) {
    auto reg = pf::RegFile::Parse(text);
    ASSERT_NE(reg.GetValue("HKEY_LOCAL_MACHINE\\K", "n"), nullptr);
    EXPECT_EQ(pf::RegText(*reg.GetValue("HKEY_LOCAL_MACHINE\\K", "n")), "v");
  }
}

TEST(RegFile, MalformedInputYieldsWhatCouldBeRead) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> values;  // names found under K
  };
  const std::string head =
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"1\"\n";
  const Case cases[] = {
      {"unterminated text", head + "\"b\"=\"abc\n\"c\"=\"3\"\n", {"a", "c"}},
      {"bad hex byte", head + "\"b\"=hex:01,zz\n\"c\"=dword:1\n", {"a", "b", "c"}},
      {"dword too long", head + "\"b\"=dword:123456789\n", {"a"}},
      {"no equals", head + "\"b\" \"x\"\n", {"a"}},
      {"garbage line", head + "junk\n\"c\"=\"3\"\n", {"a", "c"}},
      {"hex cut at end", head + "\"b\"=hex:01,02,\\\n", {"a", "b"}},
      {"bad section drops its values", head + "[HKEY_LOCAL_MACHINE\\K\n\"z\"=\"9\"\n", {"a"}},
      {"no header", "[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"1\"\n", {"a"}},
      {"cut in the name", head + "\"b", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto reg = pf::RegFile::Parse(c.text);
    EXPECT_EQ(reg.ValueNames("HKEY_LOCAL_MACHINE\\K"), c.values);
  }
  // A hex list keeps the bytes before a cut or a fault.
  for (const std::string& tail :
       {std::string("\"b\"=hex:01,02,\\\n"), std::string("\"b\"=hex:01,02,\\\n  x3,04\n"),
        std::string("\"b\"=hex:01,02,\\\n[HKEY_LOCAL_MACHINE\\L]\n")}) {
    auto cut = pf::RegFile::Parse(head + tail);
    ASSERT_NE(cut.GetValue("HKEY_LOCAL_MACHINE\\K", "b"), nullptr) << tail;
    EXPECT_EQ(cut.GetValue("HKEY_LOCAL_MACHINE\\K", "b")->bytes, (std::vector<uint8_t>{1, 2}))
        << tail;
  }
  // The section that cut a list short still counts.
  EXPECT_NE(pf::RegFile::Parse(head + "\"b\"=hex:01,\\\n[HKEY_LOCAL_MACHINE\\L]\n\"z\"=\"1\"\n")
                .GetValue("HKEY_LOCAL_MACHINE\\L", "z"),
            nullptr);
}

// A key's value lines are read when its values are first asked for: a key
// left unread, or read after a later one, reads as if the whole file had been
// read at once.
TEST(RegFile, KeysReadInAnyOrderOrNotAtAll) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"1\"\r\n\"h\"=hex:01,02,\\\r\n"
      "  [HKEY_LOCAL_MACHINE\\B]\r\n\"y\"=dword:0000002a\r\n"  // cuts A's list short
      "[HKEY_LOCAL_MACHINE\\C]\r\n\"gone\"=\"1\"\r\n"
      "[-HKEY_LOCAL_MACHINE\\C]\r\n\"lost\"=\"under a deletion\"\r\n"
      "[HKEY_LOCAL_MACHINE\\C]\r\n\"kept\"=\"2\"\r\n"
      "[HKEY_LOCAL_MACHINE\\A\\Sub]\r\n\"s\"=\"3\"\r\n"
      "[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=-\r\n\"z\"=dword:zz\r\n\"w\"=\"4\"\r\n";
  const std::string a = pf::LocalMachinePath("A"), b = pf::LocalMachinePath("B"),
                    c = pf::LocalMachinePath("C"), sub = pf::LocalMachinePath("A\\Sub");
  struct Order {
    const char* label;
    std::vector<std::string> keys;  // whose values are asked for first, in this order
  };
  const Order orders[] = {{"file order", {a, b, c, sub}},
                          {"reverse", {sub, c, b, a}},
                          {"later key only", {b}},
                          {"none before writing out", {}}};
  const std::string whole = pf::RegFile::Parse(text).Serialize();
  for (const Order& o : orders) {
    SCOPED_TRACE(o.label);
    const auto reg = pf::RegFile::Parse(text);
    for (const std::string& k : o.keys) reg.ValueNames(k);
    ASSERT_NE(reg.GetValue(b, "y"), nullptr);
    EXPECT_EQ(reg.GetValue(b, "y")->bytes, pf::RegDword(42).bytes);
    EXPECT_EQ(reg.ValueNames(a), (std::vector<std::string>{"h", "w"}));
    ASSERT_NE(reg.GetValue(a, "h"), nullptr);
    EXPECT_EQ(reg.GetValue(a, "h")->bytes, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(reg.ValueNames(c), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(reg.ValueNames(sub), (std::vector<std::string>{"s"}));
    EXPECT_EQ(reg.Serialize(), whole);
  }
}

// A value asked for alone, before the key's lines are read, is what it is
// once they are all read: the last line of a name wins, a deletion hides
// it, letter case does not matter, and a hex list cut short by its own
// continuation swallows the line after it.
TEST(RegFile, ValueAskedAloneMatchesTheWholeKey) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "[HKEY_LOCAL_MACHINE\\K]\r\n"
      "\"Twice\"=\"first\"\r\n"
      "\"Gone\"=dword:00000001\r\n"
      "\"List\"=hex:01,02,\\\r\n"
      "  03,\\\r\n"
      "\"Swallowed\"=\"by the list\"\r\n"
      "\"Esc\\\\aped\"=\"x\\\"y\"\r\n"
      "@=\"default\"\r\n"
      "\"Twice\"=\"second\"\r\n"
      "\"Gone\"=-\r\n"
      "\"Bad\"=hex(zz):01,\\\r\n"
      "\"AfterBad\"=dword:00000002\r\n"
      "[HKEY_LOCAL_MACHINE\\K]\r\n"
      "\"Later\"=\"in a second section\"\r\n";
  const std::string k = pf::LocalMachinePath("K");
  const char* names[] = {"Twice", "twice", "Gone",     "List", "Swallowed", "Esc\\aped",
                         "",      "Later", "AfterBad", "Bad",  "Missing",   "Lis"};
  const auto whole = pf::RegFile::Parse(text);
  whole.ValueNames(k);
  for (const char* name : names) {
    SCOPED_TRACE(std::string("\"") + name + "\"");
    const auto alone = pf::RegFile::Parse(text);
    const pf::RegData* a = alone.GetValue(k, name);
    const pf::RegData* w = whole.GetValue(k, name);
    ASSERT_EQ(a == nullptr, w == nullptr);
    if (a) {
      EXPECT_EQ(a->type, w->type);
      EXPECT_EQ(a->bytes, w->bytes);
    }
  }
  EXPECT_EQ(pf::RegText(*whole.GetValue(k, "Twice")), "second");
  EXPECT_EQ(whole.GetValue(k, "Swallowed"), nullptr);
  EXPECT_EQ(whole.GetValue(k, "Gone"), nullptr);
  // Asked again, and then read whole: the same answers.
  const auto twice = pf::RegFile::Parse(text);
  EXPECT_EQ(pf::RegText(*twice.GetValue(k, "TWICE")), "second");
  EXPECT_EQ(pf::RegText(*twice.GetValue(k, "twice")), "second");
  EXPECT_EQ(twice.ValueNames(k), whole.ValueNames(k));
  EXPECT_EQ(twice.Serialize(), whole.Serialize());
}

// A header is read from the keys of the previous one where their texts
// agree: a name that only begins like the previous one, another letter case,
// doubled backslashes and a key deleted in between still land where a
// header read alone would.
TEST(RegFile, HeadersBuildOnThePreviousOne) {
  const std::string text =
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\A\\B]\n\"v\"=\"b\"\n"
      "[HKEY_LOCAL_MACHINE\\A\\Bc]\n\"v\"=\"bc\"\n"
      "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"v\"=\"c\"\n"
      "[HKEY_LOCAL_MACHINE\\a\\b\\D]\n\"v\"=\"d\"\n"
      "[HKEY_LOCAL_MACHINE\\A\\\\B\\E]\n\"v\"=\"e\"\n"
      "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"a\"\n"
      "[-HKEY_LOCAL_MACHINE\\A\\Bc]\n"
      "[HKEY_LOCAL_MACHINE\\A\\Bc\\F]\n\"v\"=\"f\"\n";
  const auto reg = pf::RegFile::Parse(text);
  EXPECT_EQ(reg.SubkeyNames("HKEY_LOCAL_MACHINE\\A"), (std::vector<std::string>{"B", "Bc"}));
  EXPECT_EQ(reg.SubkeyNames("HKEY_LOCAL_MACHINE\\A\\B"), (std::vector<std::string>{"C", "D", "E"}));
  EXPECT_EQ(reg.SubkeyNames("HKEY_LOCAL_MACHINE\\A\\Bc"), (std::vector<std::string>{"F"}));
  const struct {
    const char* key;
    const char* value;
  } cases[] = {{"A", "a"},       {"A\\B", "b"},    {"A\\B\\C", "c"},
               {"A\\B\\D", "d"}, {"A\\B\\E", "e"}, {"A\\Bc\\F", "f"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const pf::RegData* v = reg.GetValue(pf::LocalMachinePath(c.key), "v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(pf::RegText(*v), c.value);
  }
  EXPECT_EQ(reg.ValueNames(pf::LocalMachinePath("A\\Bc")), std::vector<std::string>{});
}

// A key with many subkeys finds them through an index: in any letter case,
// as it grows, after some are deleted and when they come back.
TEST(RegFile, ManySubkeysFoundInAnyCase) {
  auto name = [](int i) { return "Qir" + std::to_string(i) + "x"; };
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::string text = "Windows Registry Editor Version 5.00\n";
  for (int i = 0; i < 150; ++i) text += std::string("[") + kEnum + "\\" + name(i) + "]\n";
  pf::RegFile parsed = pf::RegFile::Parse(text);
  pf::RegFile built;
  for (int i = 0; i < 150; ++i) built.CreateKey(std::string(kEnum) + "\\" + name(i));
  for (pf::RegFile* reg : {&parsed, &built}) {
    pf::RegKey* parent = reg->FindKey(kEnum);
    ASSERT_NE(parent, nullptr);
    ASSERT_EQ(parent->SubkeyCount(), 150u);
    for (int i = 0; i < 150; ++i) {
      ASSERT_EQ(parent->FindSubkey(upper(name(i))), &parent->SubkeyAt(static_cast<size_t>(i)))
          << name(i);
    }
    EXPECT_EQ(parent->FindSubkey("Qir150x"), nullptr);
    for (int i = 0; i < 150; i += 3) EXPECT_TRUE(parent->DeleteSubkey(name(i)));
    for (int i = 0; i < 150; ++i) EXPECT_EQ(parent->FindSubkey(name(i)) != nullptr, i % 3 != 0);
    for (int i = 0; i < 150; i += 3) parent->CreateSubkey(upper(name(i)));
    EXPECT_EQ(parent->SubkeyCount(), 150u);
    for (int i = 0; i < 150; ++i) {
      const pf::RegKey* k = parent->FindSubkey(name(i));
      ASSERT_NE(k, nullptr) << name(i);
      EXPECT_EQ(k->Name(), i % 3 == 0 ? upper(name(i)) : name(i));
    }
  }
}

// A key with many values (SERIALCOMM, one a box) finds them through an
// index too: in any letter case, in stored order, as values are replaced,
// deleted and set again, read from a file (a later line of a name replaces
// the earlier one in its place, "name"=- deletes) and built alike.
TEST(RegFile, ManyValuesFoundInAnyCaseInStoredOrder) {
  const std::string key = pf::LocalMachinePath("HARDWARE\\DEVICEMAP\\SERIALCOMM");
  auto name = [](int i) { return "\\Device\\UsbSer" + std::to_string(i); };
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto port = [](int i) { return "COM" + std::to_string(i + 3); };
  const int n = 150;
  std::string text = "Windows Registry Editor Version 5.00\n[" + key + "]\n";
  for (int i = 0; i < n; ++i) text += "\"\\\\Device\\\\UsbSer" + std::to_string(i) + "\"=\"old\"\n";
  // Replaced in place, in another letter case; one deleted.
  for (int i = 0; i < n; ++i)
    text += "\"\\\\DEVICE\\\\USBSER" + std::to_string(i) + "\"=\"" + port(i) + "\"\n";
  text += "\"\\\\Device\\\\UsbSer7\"=-\n";
  pf::RegFile parsed = pf::RegFile::Parse(text);
  pf::RegFile built;
  for (int i = 0; i < n; ++i) built.SetValue(key, name(i), pf::RegString("old"));
  for (int i = 0; i < n; ++i) built.SetValue(key, upper(name(i)), pf::RegString(port(i)));
  EXPECT_TRUE(built.DeleteValue(key, upper(name(7))));
  for (pf::RegFile* reg : {&parsed, &built}) {
    SCOPED_TRACE(reg == &parsed ? "parsed" : "built");
    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i)
      if (i != 7) expected.push_back(name(i));
    EXPECT_EQ(reg->ValueNames(key), expected);
    for (int i = 0; i < n; ++i) {
      const pf::RegData* v = reg->GetValue(key, upper(name(i)));
      if (i == 7) {
        EXPECT_EQ(v, nullptr);
        continue;
      }
      ASSERT_NE(v, nullptr) << name(i);
      EXPECT_EQ(pf::RegText(*v), port(i));
    }
    EXPECT_EQ(reg->GetValue(key, name(n)), nullptr);
    // Deleted ones come back at the end, under the name they are set with.
    for (int i = 0; i < n; i += 3) EXPECT_EQ(reg->DeleteValue(key, name(i)), i != 7);
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(reg->GetValue(key, name(i)) != nullptr, i % 3 != 0 && i != 7) << name(i);
    for (int i = 0; i < n; i += 3) reg->SetValue(key, upper(name(i)), pf::RegString("back"));
    const std::vector<std::string> names = reg->ValueNames(key);
    ASSERT_EQ(names.size(), static_cast<size_t>(n - 1));
    EXPECT_EQ(names.back(), upper(name((n - 1) / 3 * 3)));
    for (int i = 0; i < n; ++i) {
      const pf::RegData* v = reg->GetValue(key, name(i));
      if (i == 7) {
        EXPECT_EQ(v, nullptr);
        continue;
      }
      ASSERT_NE(v, nullptr) << name(i);
      EXPECT_EQ(pf::RegText(*v), i % 3 == 0 ? "back" : port(i));
    }
  }
}

class RegFileOnDisk : public ::testing::Test {
 protected:
  TempDir dir_{"qir-regfile"};
  const std::string path_ = dir_ / "system.reg";
};

TEST_F(RegFileOnDisk, UpdateCreatesReplacesAndKeepsMode) {
  EXPECT_TRUE(pf::ReadRegistryFile(path_).Top().SubkeyCount() == 0);
  ASSERT_TRUE(pf::UpdateRegistryFile(
      path_, [](pf::RegFile& r) { r.SetValue("HKEY_LOCAL_MACHINE\\K", "n", pf::RegDword(1)); }));
  ::chmod(path_.c_str(), 0640);
  auto inode = fs::status(path_);
  ASSERT_TRUE(pf::UpdateRegistryFile(
      path_, [](pf::RegFile& r) { r.SetValue("HKEY_LOCAL_MACHINE\\K", "m", pf::RegDword(2)); }));
  auto reg = pf::ReadRegistryFile(path_);
  EXPECT_EQ(reg.ValueNames("HKEY_LOCAL_MACHINE\\K"), (std::vector<std::string>{"n", "m"}));
  EXPECT_EQ(fs::status(path_).permissions(), inode.permissions());
  // No temporary files left behind.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_.Path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2u);  // system.reg and its lock file
}

TEST_F(RegFileOnDisk, UpdateRefusesFileWithoutWriteBits) {
  ASSERT_TRUE(pf::UpdateRegistryFile(
      path_, [](pf::RegFile& r) { r.SetValue("HKEY_LOCAL_MACHINE\\K", "n", pf::RegDword(1)); }));
  ::chmod(path_.c_str(), 0444);
  EXPECT_FALSE(pf::UpdateRegistryFile(
      path_, [](pf::RegFile& r) { r.SetValue("HKEY_LOCAL_MACHINE\\K", "n", pf::RegDword(2)); }));
  EXPECT_EQ(pf::LastError().kind, pf::ErrorKind::AccessDenied);
  EXPECT_EQ(pf::ReadRegistryFile(path_).GetValue("HKEY_LOCAL_MACHINE\\K", "n")->bytes[0], 1);
}

TEST_F(RegFileOnDisk, ConcurrentUpdatesLoseNothing) {
  // Several processes each add their own values; the lock must serialise
  // the read-modify-write cycles so that every value survives.
  constexpr int kProcs = 4;
  constexpr int kEach = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i)
        ok = ok && pf::UpdateRegistryFile(path_, [&](pf::RegFile& r) {
               r.SetValue("HKEY_LOCAL_MACHINE\\K",
                          "p" + std::to_string(p) + "_" + std::to_string(i), pf::RegDword(i));
             });
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(pf::ReadRegistryFile(path_).ValueNames("HKEY_LOCAL_MACHINE\\K").size(),
            static_cast<size_t>(kProcs * kEach));
}

TEST_F(RegFileOnDisk, ExceptionFromChangeLeavesFileAlone) {
  ASSERT_TRUE(pf::UpdateRegistryFile(
      path_, [](pf::RegFile& r) { r.SetValue("HKEY_LOCAL_MACHINE\\K", "n", pf::RegDword(1)); }));
  EXPECT_THROW(pf::UpdateRegistryFile(path_,
                                      [](pf::RegFile& r) {
                                        r.DeleteKey("HKEY_LOCAL_MACHINE\\K");
                                        throw std::runtime_error("stop");
                                      }),
               std::runtime_error);
  EXPECT_NE(pf::ReadRegistryFile(path_).FindKey("HKEY_LOCAL_MACHINE\\K"), nullptr);
  // The lock was released: the next update goes through.
  EXPECT_TRUE(pf::UpdateRegistryFile(path_, [](pf::RegFile&) {}));
}

}  // namespace
}  // namespace qir::test
