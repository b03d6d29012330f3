// The real box model on the USB path, served as boxsim serves it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "BoxCommands.h"
#include "BoxModel.h"
#include "FakeUsbFunction.h"
#include "QirSettings.h"
#include "UnitUSB.h"
#include "UsbBoxServer.h"
#include "libusbK.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace {

using namespace qir::test;

class UsbBoxModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qir::LoadLibUsbKFromPath(QIR_LIBUSBK_PATH));
    config_.dropMs = 300;
    box_ = std::make_unique<qir::sim::BoxModel>(config_);
    thread_ =
        std::thread([this] { rc_ = qir::sim::RunUsbBox(*box_, prefix_.Path().string(), stop_); });
    ASSERT_TRUE(WaitFor([] { return Listed() == qir::TStrings{"A1B2C3"}; }));
  }
  void TearDown() override {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
      EXPECT_EQ(rc_, 0);
    }
    qir::FreeLibUsbK();
  }
  static qir::TStrings Listed() {
    qir::TStrings list;
    qir::TUSBPort::ListUsbDevices(&list);
    return list;
  }
  // Reads until a read brings nothing.
  static std::string ReadAll(qir::TUSBPort& port) {
    std::string got;
    uint8_t buf[640];
    while (int32_t n = port.Read(buf, sizeof buf)) got.append(buf, buf + n);
    return got;
  }
  std::vector<qir::sim::usbwire::ControlRecord> ControlLog() {
    std::ifstream f(prefix_ / "usb/A1B2C3/" + qir::sim::usbwire::kControlLogFile);
    std::stringstream s;
    s << f.rdbuf();
    return qir::sim::usbwire::ParseControlLog(s.str());
  }

  TempPrefix prefix_;
  qir::sim::BoxConfig config_;
  std::unique_ptr<qir::sim::BoxModel> box_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  int rc_ = -1;
};

TEST_F(UsbBoxModelTest, IdentifyIsAnsweredAt115200) {
  qir::TUSBPort port;
  ASSERT_TRUE(port.Open("A1B2C3", 115200, 100));
  ASSERT_TRUE(port.Purge());
  ASSERT_EQ(port.Write(reinterpret_cast<const uint8_t*>(qir::box::kIdentify), 1), 1);
  std::string answer = ReadAll(port);
  EXPECT_NE(answer.find(qir::DefaultSettings().identMarker), std::string::npos);
}

TEST_F(UsbBoxModelTest, BoxAtAnotherRateDoesNotUnderstand) {
  qir::TUSBPort port;
  ASSERT_TRUE(port.Open("A1B2C3", 9600, 100));
  ASSERT_EQ(port.Write(reinterpret_cast<const uint8_t*>(qir::box::kIdentify), 1), 1);
  EXPECT_EQ(ReadAll(port), "");
}

TEST_F(UsbBoxModelTest, UpdateModeRequestDropsTheBoxAndItReturns) {
  qir::TUSBPort port;
  port.Open("A1B2C3", 123456789, 200);
  port.Close();
  ASSERT_TRUE(WaitFor([] { return Listed().empty(); }));
  ASSERT_TRUE(WaitFor([] { return Listed() == qir::TStrings{"A1B2C3"}; }));
  ASSERT_TRUE(port.Open("A1B2C3", 123456789, 100));
  EXPECT_EQ(box_->Status(0).mode, qir::sim::BoxMode::Update);

  // The log outlives the drop: both openings' requests are there.
  auto log = ControlLog();
  ASSERT_EQ(log.size(), 4u);
  const std::vector<uint8_t> coding{0x15, 0xCD, 0x5B, 0x07, 0x00, 0x00, 0x08};
  EXPECT_EQ(log[0].setup[1], 0x22);
  EXPECT_EQ(log[1].data, coding);
  EXPECT_EQ(log[2].setup[1], 0x22);
  EXPECT_EQ(log[3].data, coding);
}

}  // namespace
