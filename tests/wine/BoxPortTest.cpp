// A simulated box on the port scripts/test-wine.sh links to it answers the
// serial channel of the Windows build.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "BoxCommands.h"
#include "QirSettings.h"
#include "UnitCOM.h"
#include "WineEnv.h"

namespace qir::test {
namespace {

using qir::TCOMPort;

int32_t WriteText(TCOMPort& port, const std::string& text) {
  return port.Write(reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<int32_t>(text.size()));
}

class BoxPort : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = Env("QIR_WINE_BOX_PORT");
    if (port_.empty()) GTEST_SKIP() << "no simulated box: run through scripts/test-wine.sh";
  }
  std::string port_;
};

TEST_F(BoxPort, BoxAnswersIdentifyAndProtocolQuery) {
  TCOMPort port;
  ASSERT_TRUE(port.Open(port_, static_cast<int32_t>(qir::box::kFastSpeed), 300));
  ASSERT_TRUE(port.Purge());
  const std::string& marker = qir::Settings().identMarker;
  struct Ask {
    const char* command;
    qir::box::ReplyEvent expected;
  };
  for (const Ask& ask : {Ask{qir::box::kIdentify, qir::box::ReplyEvent::Identified},
                         Ask{qir::box::kProtocolQuery, qir::box::ReplyEvent::Protocol2}}) {
    SCOPED_TRACE(ask.command);
    ASSERT_EQ(WriteText(port, ask.command), static_cast<int32_t>(std::string(ask.command).size()));
    std::string buffer;
    auto event = qir::box::ReplyEvent::None;
    uint8_t buf[256];
    for (int i = 0; i < 10 && event == qir::box::ReplyEvent::None; ++i) {
      int32_t n = port.Read(buf, sizeof buf);
      event =
          qir::box::ReceiveBatch(buffer, std::string_view(reinterpret_cast<char*>(buf), n), marker);
    }
    EXPECT_EQ(event, ask.expected);
  }
}

}  // namespace
}  // namespace qir::test
