// qirtool doctor against boxsim's boxes: each box's node and whether this
// user may open it, a named box's answers with the box left as it was, the
// JSON form, and a named box that is not there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <string>
#include <utility>

#include "Doctor.h"
#include "libusbK.h"
#include "qir/platform/linux/Identity.h"
#include "qir/test/Child.h"
#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"

namespace {

using qir::test::Quote;
using qir::test::Shell;
using qir::tool::TDoctorBox;
using qir::tool::TDoctorReport;

class Doctor : public testing::Test {
 protected:
  Doctor() { qir::LoadLibUsbKFromPath(QIR_LIBUSBK_PATH); }
  ~Doctor() override {
    qir::platform::SetIdentityForTests(std::nullopt);
    Box("detach --all");
    qir::FreeLibUsbK();
  }

  std::string Box(const std::string& args) {
    std::string out = Shell(std::string(BOXSIM_PATH) + " " + args + " 2>/dev/null").out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  qir::test::ShellResult Tool(const std::string& args, const std::string& err = " 2>&1") {
    return Shell(std::string(QIRTOOL_PATH) + " doctor " + args + err);
  }
  static const TDoctorBox* Find(const TDoctorReport& r, const std::string& entry) {
    for (const TDoctorBox& b : r.boxes)
      if (b.entry == entry) return &b;
    return nullptr;
  }

  qir::test::TempPrefix prefix_;
};

// One box this user may open, one whose node only root may open (as seen by
// a user who is not root), one another program holds, and a USB box.
TEST_F(Doctor, SaysWhichBoxesThisUserCanOpenAndWhy) {
  const std::string open = Box("attach --instance OPEN --port COM5");
  const std::string shut = Box("attach --instance SHUT --port COM6");
  const std::string held = Box("attach --instance HELD --port COM7");
  const std::string usb = Box("attach --usb --instance QIR8L00042 --lines 8");
  ASSERT_FALSE(open.empty() || shut.empty() || held.empty() || usb.empty());
  qir::test::Child holder("exec " + std::string(QIRTOOL_PATH) + " monitor " + Quote(held));
  ASSERT_TRUE(holder.WaitForOutput("type a line to send it\n")) << holder.Output();

  // The nodes as a system gives them: the group's, and one only its owner
  // may open; a user in that group.
  constexpr unsigned kGroup = 20;
  TDoctorReport r = qir::tool::MakeDoctorReport(std::nullopt, 300);
  ASSERT_EQ(r.boxes.size(), 4u) << qir::tool::DoctorText(r);
  for (const auto& [entry, mode] : {std::pair{open, 0660}, {shut, 0600}, {held, 0660}}) {
    const TDoctorBox* b = Find(r, entry);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->access.node.rfind("/dev/pts/", 0), 0u) << b->access.node;
    ASSERT_EQ(::chown(b->access.node.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(b->access.node.c_str(), static_cast<mode_t>(mode)), 0);
  }
  qir::platform::SetIdentityForTests(
      qir::platform::UserIdentity{1000, "tech", 1000, {1000, kGroup}, {1000, kGroup}});

  r = qir::tool::MakeDoctorReport(std::nullopt, 300);
  const std::string text = qir::tool::DoctorText(r);
  struct Case {
    std::string entry;
    bool canOpen;
    std::string why;  // a regular expression
    std::string driver;
  };
  const Case cases[] = {
      {open, true, "", "pseudo-terminal \\(simulator\\), SERIALCOMM .*"},
      {shut, false,
       "/dev/pts/[0-9]+: permission denied, though you are in the 'dialout' group: the node's "
       "mode \\(0600\\) does not let that group read and write it",
       "pseudo-terminal \\(simulator\\), SERIALCOMM .*"},
      {held, false, "in use by another program \\(process [0-9]+\\)", "pseudo-terminal.*"},
      {usb, true, "", "libusbK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + "\n" + text);
    const TDoctorBox* b = Find(r, c.entry);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->access.canOpen, c.canOpen);
    EXPECT_TRUE(std::regex_match(b->access.why, std::regex(c.why))) << b->access.why;
    EXPECT_TRUE(std::regex_match(b->access.driver, std::regex(c.driver))) << b->access.driver;
  }
  EXPECT_NE(text.find("  user: tech (uid 1000)\n"), std::string::npos);
  EXPECT_NE(text.find("    can open: no: /dev/pts/"), std::string::npos);
  EXPECT_NE(text.find("  libusbK: loaded from "), std::string::npos);
  holder.Signal(SIGINT);
  EXPECT_EQ(holder.Wait(), 0);
}

// A named box's answers, serial and USB, and the box afterwards as before:
// its line closed and in its normal mode, its debug stream ended.
TEST_F(Doctor, AsksANamedBoxAndLeavesItAsItWas) {
  const std::string serial = Box("attach --instance E2E --port COM5 --lines 4");
  const std::string usb = Box("attach --usb --instance QIR8L00042 --lines 8");
  ASSERT_FALSE(serial.empty() || usb.empty());
  struct Case {
    std::string named, entry, model, lines;
  };
  const Case cases[] = {{"COM5", serial, "QIR-4LINE", "4"},
                        {"E2E", serial, "QIR-4LINE", "4"},
                        {usb, usb, "QIR-8LINE", "8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const qir::test::ShellResult r = Tool(Quote(c.named));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nBox " + c.entry + ":\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("  identify answer: .*Version:.*\\\\x0D\\\\x0A "
                                                    "\\(recognised\\)\n")))
        << r.out;
    EXPECT_NE(r.out.find("  model answer: " + c.model + " (" + c.lines + " lines)\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("  debug handshake: stream id 0x[0-9A-F]{8}, " + c.lines + " lines")))
        << r.out;
    const std::string status = Box("status " + Quote(c.entry.substr(0, c.entry.find(' '))));
    EXPECT_NE(status.find("mode: normal\n"), std::string::npos) << status;
    EXPECT_NE(status.find("line: closed\n"), std::string::npos) << status;
    EXPECT_NE(status.find("payloads: 0\n"), std::string::npos) << status;
  }
}

// The JSON form parses and reads back a box's id that is not ASCII, with
// and without a named box.
TEST_F(Doctor, JsonParses) {
  ASSERT_FALSE(Box("attach --instance 'A\xC3\xA9\xE2\x82\xACx' --port COM5").empty());
  ASSERT_FALSE(Box("attach --usb --instance QIR8L00042").empty());
  const std::string read =
      " | python3 -c 'import json,sys; r=json.load(sys.stdin); b=r[\"box\"]; "
      "print(r[\"boxes\"][0][\"entry\"], r[\"boxes\"][0][\"canOpen\"], "
      "b and b[\"model\"][\"lines\"], b and b[\"debugHandshake\"][\"answered\"])'";
  struct Case {
    std::string named, out;
  };
  const Case cases[] = {{"", "A\xC3\xA9\xE2\x82\xACx [COM5] True None None\n"},
                        {"QIR8L00042", "A\xC3\xA9\xE2\x82\xACx [COM5] True 4 True\n"},
                        {"COM5", "A\xC3\xA9\xE2\x82\xACx [COM5] True 4 True\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const qir::test::ShellResult r =
        Shell("set -e; " + std::string(QIRTOOL_PATH) + " doctor --json " + Quote(c.named) + read);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Doctor, ANamedBoxThatIsNotAttachedFails) {
  ASSERT_FALSE(Box("attach --instance E2E --port COM5").empty());
  for (const char* format : {"", "--json "}) {
    SCOPED_TRACE(format);
    const qir::test::ShellResult r = Tool(std::string(format) + "COM9", " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "qirtool doctor: not attached: COM9 is none of the attached boxes (qirtool list "
              "names them)\n");
  }
}

}  // namespace
