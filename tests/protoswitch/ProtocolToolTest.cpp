// qirtool protocol against a simulated box over a pseudo-terminal: the
// search, the query, the change with its confirmation, and the exit codes.
#include <gtest/gtest.h>

#include <string>

#include "BoxModel.h"
#include "PtyBox.h"
#include "SteadyTime.h"
#include "SwitcherTexts.h"
#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"

namespace box = qir::box;

namespace {

using qir::test::ShellResult;

ShellResult Tool(const std::string& args) {
  return qir::test::Shell("timeout 30 " + std::string(QIRTOOL_PATH) + " " + args + " 2>&1");
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ProtocolTool, FindsQueriesAndChanges) {
  struct Case {
    const char* name;
    int protocol;  // the box's at the start
    int set;       // 0: query only
    int protocolAfter;
    uint32_t foundAt;
  };
  const Case cases[] = {
      {"protocol 1 box", 1, 0, 1, 1200},  {"protocol 3 box", 3, 0, 3, 115200},
      {"to protocol 1", 2, 1, 1, 115200}, {"from protocol 1 to 2", 1, 2, 2, 1200},
      {"to protocol 3", 2, 3, 3, 115200}, {"to the same", 2, 2, 2, 115200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qir::test::TempPrefix prefix;
    qir::sim::BoxConfig config;
    config.port = "COM6";
    config.protocol = c.protocol;
    qir::sim::BoxModel model(config);
    qir::sim::PtyBox pty(model, prefix.Path().string());
    std::string error;
    ASSERT_TRUE(pty.Start(error)) << error;

    ShellResult r =
        Tool("protocol COM6" + (c.set ? " --set " + std::to_string(c.set) : std::string()));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(
        r.out, std::string(box::kTextIdentified) + " (COM6, " + std::to_string(c.foundAt) + ")"))
        << r.out;
    EXPECT_TRUE(Has(r.out, box::ProtocolLogLine(c.protocol))) << r.out;
    if (c.set) {
      const std::string speed = c.set == 1 ? "1200" : "115200";
      EXPECT_TRUE(Has(r.out, std::string(box::ProtocolLogLine(c.set)) + " (COM6, " + speed + ")"))
          << r.out;
    }
    EXPECT_EQ(model.Status(qir::sim::SteadyNowMs()).protocol, c.protocolAfter);
  }
}

TEST(ProtocolTool, FailuresAndUsage) {
  qir::test::TempPrefix prefix;
  struct Case {
    const char* args;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"protocol COM6", 1, std::string("COM6: not found\nCOM6: ") + box::kTextNoConnection},
      {"protocol", 2, "usage: qirtool protocol PORT [--set 1|2|3]"},
      {"protocol COM6 --set 5", 2, "usage:"},
      {"protocol COM6 --set", 2, "usage:"},
      {"protocol --set 1", 2, "usage:"},
      {"protocol COM6 --set 12", 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ShellResult r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.said)) << r.out;
  }
}

}  // namespace
