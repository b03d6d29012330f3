// Our receivers beside spandsp's on the same samples at 10 to 30 dB
// signal-to-noise: we hear at least what it hears, and no more falsely.
#include <gtest/gtest.h>

#include "CallerIdFsk.h"
#include "Dtmf.h"
#include "LineDecoders.h"
#include "SpandspReference.h"

namespace {

using namespace qir;
using qir::sim::Samples;

constexpr uint32_t kRate = 8000;  // spandsp's

TDecoderOptions Options() {
  TDecoderOptions o;
  o.fullScale = 32768;
  return o;
}

std::vector<TLineEvent> Ours(const Samples& s) {
  TLineDecoder d(0, Options());
  std::vector<TLineEvent> events;
  d.Feed(s.data(), s.size(), events);
  d.Finish(events);
  return events;
}

// Keys heard in order against those sent: how many right, how many false.
struct TScore {
  int right = 0, wrong = 0;
};
TScore Score(const std::string& sent, const std::string& heard) {
  // The longest common subsequence counts the right ones.
  std::vector<std::vector<int>> l(sent.size() + 1, std::vector<int>(heard.size() + 1, 0));
  for (size_t i = 1; i <= sent.size(); ++i)
    for (size_t j = 1; j <= heard.size(); ++j)
      l[i][j] =
          sent[i - 1] == heard[j - 1] ? l[i - 1][j - 1] + 1 : std::max(l[i - 1][j], l[i][j - 1]);
  const int right = l[sent.size()][heard.size()];
  return {right, static_cast<int>(heard.size()) - right};
}

TEST(BesideSpandsp, DtmfAt10To30Db) {
  const std::string keys = "0123456789*#ABCD";
  for (double snr : {10.0, 15.0, 20.0, 30.0}) {
    TScore ours, theirs;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      Samples s(kRate / 4, 0);
      const Samples tones = sim::DtmfSignal(keys, kRate);
      s.insert(s.end(), tones.begin(), tones.end());
      s.insert(s.end(), kRate / 4, 0);
      s = sim::WithNoise(s, snr, seed * 100 + static_cast<uint32_t>(snr));
      std::string heard;
      for (const TLineEvent& e : Ours(s))
        heard += e.kind == TLineEventKind::DtmfDigit ? e.text : "";
      const TScore o = Score(keys, heard), t = Score(keys, qir::test::SpandspDigits(s));
      ours.right += o.right, ours.wrong += o.wrong;
      theirs.right += t.right, theirs.wrong += t.wrong;
    }
    std::printf("DTMF at %4.1f dB: ours %d right %d false, spandsp %d right %d false\n", snr,
                ours.right, ours.wrong, theirs.right, theirs.wrong);
    EXPECT_GE(ours.right, theirs.right) << snr;
    EXPECT_LE(ours.wrong, theirs.wrong) << snr;
  }
}

TEST(BesideSpandsp, CallerIdAt10To30Db) {
  for (bool v23 : {false, true})
    for (double snr : {10.0, 15.0, 20.0, 30.0}) {
      TScore ours, theirs;
      for (uint32_t seed = 1; seed <= 12; ++seed) {
        const std::string number = "55501" + std::to_string(10 + seed);
        const auto message = sim::MdmfMessage(number);
        Samples s(kRate / 4, 0);
        const Samples burst = sim::FskSignal(
            message, v23 ? sim::FskModulation::V23 : sim::FskModulation::Bell202, kRate);
        s.insert(s.end(), burst.begin(), burst.end());
        s.insert(s.end(), kRate / 4, 0);
        s = sim::WithNoise(s, snr, seed * 7 + static_cast<uint32_t>(snr));
        for (const TLineEvent& e : Ours(s)) {
          if (e.kind != TLineEventKind::FskMessage) continue;
          // One whose checksum fails is named as such, not passed on as a
          // caller: no false message.
          if (e.checksumOk) (e.text == number ? ours.right : ours.wrong)++;
        }
        // spandsp passes on a message whose checksum held, without it.
        for (const auto& m : qir::test::SpandspMessages(s, v23)) {
          const bool same =
              m.size() + 1 == message.size() && std::equal(m.begin(), m.end(), message.begin());
          (same ? theirs.right : theirs.wrong)++;
        }
      }
      std::printf("%s at %4.1f dB: ours %d right %d false, spandsp %d right %d false\n",
                  v23 ? "V.23" : "Bell 202", snr, ours.right, ours.wrong, theirs.right,
                  theirs.wrong);
      EXPECT_GE(ours.right, theirs.right) << snr;
      EXPECT_LE(ours.wrong, theirs.wrong) << snr;
    }
}

}  // namespace
