#include <sys/stat.h>

#include <utility>
#include <vector>

#include "UnitMainLogic.h"
#include "qir/platform/linux/RegFile.h"
#include "qir/test/PrefixFixture.h"
#include "qir/test/RecordingHost.h"

using qir::test::PrefixFixture;

namespace pf = qir::platform;
using qir::MsgKind;

namespace {

const std::string kArbiter =
    pf::LocalMachinePath("SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter");
using Messages = std::vector<std::pair<MsgKind, std::string>>;
const Messages kOk{{MsgKind::Plain, "OK!"}};
const Messages kInvalid{{MsgKind::Error, "Invalid data type for 'ComDB'"}};
const Messages kNone{};

using qir::test::HostEvent;
using qir::test::RecordingHost;

// The messages the host was asked to show; Reset COMs asks nothing.
Messages Shown(const RecordingHost& host) {
  EXPECT_TRUE(host.Of(HostEvent::Kind::Ask).empty()) << "Reset COMs asks nothing";
  Messages out;
  for (const HostEvent& e : host.Of(HostEvent::Kind::Message)) out.emplace_back(e.msg, e.text);
  return out;
}

std::vector<uint8_t> Filled(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0xA0 + i);
  return v;
}

std::vector<uint8_t> Reset(std::vector<uint8_t> v) {
  for (size_t i = 2; i < v.size(); ++i) v[i] = 0;
  return v;
}

struct ResetCase {
  const char* label;
  pf::RegData before;
  Messages messages;
  pf::RegData after;  // what "ComDB" holds afterwards
};

class ResetComs : public PrefixFixture, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetComs, Value) {
  const auto& c = GetParam();
  ASSERT_TRUE(pf::UpdateRegistryFile(RegPath(), [&](pf::RegFile& r) {
    r.SetValue(kArbiter, "Other", pf::RegString("untouched"));
    r.SetValue(kArbiter, "ComDB", c.before);
  }));
  RecordingHost host;
  qir::ResetComReservations(host);
  EXPECT_EQ(Shown(host), c.messages);
  auto reg = pf::ReadRegistryFile(RegPath());
  const pf::RegData* v = reg.GetValue(kArbiter, "ComDB");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, c.after.type);
  EXPECT_EQ(v->bytes, c.after.bytes);
  EXPECT_EQ(pf::RegText(*reg.GetValue(kArbiter, "Other")), "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Values, ResetComs,
    ::testing::Values(
        ResetCase{"one_byte", pf::RegBinary({0xff}), kOk, pf::RegBinary({0xff})},
        ResetCase{"two_bytes", pf::RegBinary({0xff, 0x7f}), kOk, pf::RegBinary({0xff, 0x7f})},
        ResetCase{"thirty_two_bytes", pf::RegBinary(Filled(32)), kOk,
                  pf::RegBinary(Reset(Filled(32)))},
        ResetCase{"sixty_four_bytes", pf::RegBinary(Filled(64)), kOk,
                  pf::RegBinary(Reset(Filled(64)))},
        // Another type of at most 64 bytes is read whole and written back as binary.
        ResetCase{"other_type", pf::RegBinary(Filled(4), 0x0), kOk,
                  pf::RegBinary(Reset(Filled(4)))},
        ResetCase{"empty", pf::RegBinary({}), kNone, pf::RegBinary({})},
        ResetCase{"sixty_five_bytes", pf::RegBinary(Filled(65)), kInvalid,
                  pf::RegBinary(Filled(65))},
        ResetCase{"text", pf::RegString("ffff"), kInvalid, pf::RegString("ffff")},
        ResetCase{"expandable_text", pf::RegString("ffff", pf::kRegExpandSz), kInvalid,
                  pf::RegString("ffff", pf::kRegExpandSz)},
        ResetCase{"dword", pf::RegDword(0xffffffff), kInvalid, pf::RegDword(0xffffffff)}),
    [](const auto& info) { return std::string(info.param.label); });

using ResetComsSilent = PrefixFixture;

TEST_F(ResetComsSilent, MissingKeyValueOrWriteAccess) {
  RecordingHost host;
  qir::ResetComReservations(host);  // no registry file at all
  ASSERT_TRUE(pf::UpdateRegistryFile(RegPath(), [](pf::RegFile& r) {
    r.SetValue(pf::LocalMachinePath("SYSTEM\\CurrentControlSet\\Control"), "x", pf::RegDword(1));
  }));
  qir::ResetComReservations(host);                                        // key missing
  EXPECT_EQ(pf::ReadRegistryFile(RegPath()).FindKey(kArbiter), nullptr);  // never created
  ASSERT_TRUE(pf::UpdateRegistryFile(
      RegPath(), [](pf::RegFile& r) { r.SetValue(kArbiter, "Other", pf::RegBinary({1})); }));
  qir::ResetComReservations(host);  // value missing
  EXPECT_EQ(pf::ReadRegistryFile(RegPath()).GetValue(kArbiter, "ComDB"), nullptr);

  ASSERT_TRUE(pf::UpdateRegistryFile(
      RegPath(), [](pf::RegFile& r) { r.SetValue(kArbiter, "ComDB", pf::RegBinary(Filled(8))); }));
  ::chmod(RegPath().c_str(), 0444);
  qir::ResetComReservations(host);  // no write access
  EXPECT_EQ(pf::ReadRegistryFile(RegPath()).GetValue(kArbiter, "ComDB")->bytes, Filled(8));
  EXPECT_EQ(Shown(host), kNone);
}

TEST_F(ResetComsSilent, FixtureOf32Bytes) {
  UseFixture("comdb.reg");
  RecordingHost host;
  qir::ResetComReservations(host);
  EXPECT_EQ(Shown(host), kOk);
  std::vector<uint8_t> want(32, 0);
  want[0] = want[1] = 0xff;
  EXPECT_EQ(pf::ReadRegistryFile(RegPath()).GetValue(kArbiter, "comdb")->bytes, want);
}

}  // namespace
