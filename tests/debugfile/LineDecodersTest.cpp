// Our line receivers on signals of the simulator's generators with noise,
// and on captures of the simulated box.
#include <gtest/gtest.h>

#include <random>

#include "CallerIdFsk.h"
#include "DebugCapture.h"
#include "Dtmf.h"
#include "Findings.h"
#include "LineDecoders.h"
#include "TestRecordings.h"
#include "UnitWorkPool.h"
#include "qir/test/TempDir.h"

namespace {

using namespace qir;
using qir::sim::Samples;

TDecoderOptions Sixteen(uint32_t rate) {
  TDecoderOptions o;
  o.sampleRate = rate;
  o.fullScale = 32768;
  return o;
}

std::vector<TLineEvent> Decode(const Samples& s, const TDecoderOptions& o, size_t chunk = 0) {
  TLineDecoder d(0, o);
  std::vector<TLineEvent> events;
  if (!chunk) chunk = s.size() ? s.size() : 1;
  for (size_t at = 0; at < s.size(); at += chunk)
    d.Feed(s.data() + at, std::min(chunk, s.size() - at), events);
  d.Finish(events);
  return events;
}

std::string Digits(const std::vector<TLineEvent>& events) {
  std::string keys;
  for (const TLineEvent& e : events)
    if (e.kind == TLineEventKind::DtmfDigit) keys += e.text;
  return keys;
}

std::vector<TLineEvent> Messages(const std::vector<TLineEvent>& events) {
  std::vector<TLineEvent> m;
  for (const TLineEvent& e : events)
    if (e.kind == TLineEventKind::FskMessage) m.push_back(e);
  return m;
}

Samples Padded(Samples s, uint32_t rate) {
  Samples out(rate / 5, 0);
  out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), rate / 5, 0);
  return out;
}

// ---- DTMF ---------------------------------------------------------------------

TEST(DtmfReceiver, EveryKeyAt20DbAndAboveAtEachRate) {
  const std::string keys = "0123456789*#ABCD";
  for (uint32_t rate : {8000u, 16000u, 75000u})
    for (double snr : {20.0, 25.0, 30.0, 40.0}) {
      sim::DtmfTiming t;
      t.toneMs = 50;
      t.pauseMs = 50;
      const Samples s = sim::WithNoise(Padded(sim::DtmfSignal(keys, rate, t), rate), snr,
                                       static_cast<uint32_t>(rate + snr));
      const auto events = Decode(s, Sixteen(rate), 997);
      EXPECT_EQ(Digits(events), keys) << rate << " Hz, " << snr << " dB";
    }
}

TEST(DtmfReceiver, EachDigitSpansItsTone) {
  sim::DtmfTiming t;
  t.toneMs = 60;
  t.pauseMs = 60;
  const auto events = Decode(Padded(sim::DtmfSignal("59", 8000, t), 8000), Sixteen(8000));
  ASSERT_EQ(events.size(), 2u);
  // The first tone starts at 200 ms and lasts 60: within 4 ms each end.
  EXPECT_NEAR(static_cast<double>(events[0].first), 1600, 32);
  EXPECT_NEAR(static_cast<double>(events[0].last - events[0].first + 1), 480, 64);
  EXPECT_EQ(events[0].lowHz, 770);
  EXPECT_EQ(events[0].highHz, 1336);
  EXPECT_NEAR(events[0].highDb - events[0].lowDb, 2, 0.5);  // the generator's +2 dB high group
}

// The rules of ITU-T Q.24: tone and pause lengths, twist and level.
TEST(DtmfReceiver, FollowsTheToneRules) {
  struct TCase {
    const char* what;
    double toneMs, pauseMs, lowDbm0, highDbm0;
    const char* heard;
  } cases[] = {
      {"40 ms tones and pauses", 40, 40, -9, -7, "1234"},
      {"tones of 20 ms", 20, 60, -9, -7, ""},
      {"pauses of 6 ms bridged", 60, 6, -9, -7, "1"},  // the same key four times, unbroken
      {"reverse twist 3 dB", 60, 60, -10, -7, "1234"},
      {"reverse twist 6 dB", 60, 60, -13, -7, ""},
      {"forward twist 7 dB", 60, 60, -7, -14, "1234"},
      {"forward twist 10 dB", 60, 60, -7, -17, ""},
      {"too quiet", 60, 60, -45, -43, ""},
  };
  for (const TCase& c : cases) {
    sim::DtmfTiming t;
    t.toneMs = c.toneMs;
    t.pauseMs = c.pauseMs;
    t.lowDbm0 = c.lowDbm0;
    t.highDbm0 = c.highDbm0;
    const std::string keys = std::string(c.heard) == "1" ? "1111" : "1234";
    const auto events = Decode(Padded(sim::DtmfSignal(keys, 8000, t), 8000), Sixteen(8000));
    EXPECT_EQ(Digits(events), c.heard) << c.what;
  }
}

// ---- FSK ----------------------------------------------------------------------

// An MDMF message with a name (GR-30-CORE parameter 0x07).
std::vector<uint8_t> MdmfWithName(const std::string& number, const std::string& name) {
  std::vector<uint8_t> m = {0x80, 0};
  auto add = [&](uint8_t type, const std::string& v) {
    m.push_back(type);
    m.push_back(static_cast<uint8_t>(v.size()));
    m.insert(m.end(), v.begin(), v.end());
  };
  add(0x01, "03151245");
  add(0x02, number);
  add(0x07, name);
  m[1] = static_cast<uint8_t>(m.size() - 2);
  m.push_back(sim::CallerIdChecksum(m.data(), m.size()));
  return m;
}

TEST(FskReceiver, EveryMessageAt20DbAndAbove) {
  struct TFormat {
    const char* what;
    std::vector<uint8_t> message;
    const char* name;
    const char* dateTime;
  } formats[] = {
      {"SDMF", sim::SdmfMessage("5550123", "12211230"), "", "12211230"},
      {"MDMF", sim::MdmfMessage("01234567890", "01020304"), "", "01020304"},
      {"MDMF with name", MdmfWithName("4155550199", "DOE JOHN"), "DOE JOHN", "03151245"},
  };
  for (const TFormat& f : formats)
    for (auto mod : {sim::FskModulation::Bell202, sim::FskModulation::V23})
      for (uint32_t rate : {8000u, 75000u})
        for (double snr : {20.0, 30.0}) {
          const Samples s = sim::WithNoise(Padded(sim::FskSignal(f.message, mod, rate), rate), snr,
                                           static_cast<uint32_t>(rate * 3 + snr));
          const auto m = Messages(Decode(s, Sixteen(rate), 4093));
          const std::string at = std::string(f.what) +
                                 (mod == sim::FskModulation::V23 ? " V.23 " : " Bell 202 ") +
                                 std::to_string(rate) + " Hz " + std::to_string(snr) + " dB";
          ASSERT_EQ(m.size(), 1u) << at;
          EXPECT_TRUE(m[0].checksumOk) << at;
          EXPECT_EQ(m[0].text, *sim::NumberOfMessage(f.message)) << at;
          EXPECT_EQ(m[0].name, f.name) << at;
          EXPECT_EQ(m[0].dateTime, f.dateTime) << at;
          EXPECT_EQ(m[0].bytes, f.message) << at;
          EXPECT_EQ(m[0].modulation,
                    mod == sim::FskModulation::V23 ? TFskModulation::V23 : TFskModulation::Bell202)
              << at;
        }
}

TEST(FskReceiver, AMessageWhoseChecksumFailsIsNamed) {
  std::vector<uint8_t> m = sim::MdmfMessage("5550123");
  m.back() = static_cast<uint8_t>(m.back() + 1);
  const auto heard = Messages(
      Decode(Padded(sim::FskSignal(m, sim::FskModulation::Bell202, 8000), 8000), Sixteen(8000)));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_FALSE(heard[0].checksumOk);
  EXPECT_FALSE(heard[0].truncated);
  EXPECT_EQ(heard[0].text, "5550123");
}

TEST(FskReceiver, AMessageCutShortIsNamedTruncated) {
  const std::vector<uint8_t> m = sim::MdmfMessage("5550123");
  Samples s = sim::FskSignal(m, sim::FskModulation::Bell202, 8000);
  s.resize(s.size() - 8000 * 10 * 8 / 1200);  // the last 8 characters are gone
  const auto heard = Messages(Decode(Padded(s, 8000), Sixteen(8000)));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(heard[0].truncated);
  EXPECT_FALSE(heard[0].checksumOk);
}

// However the samples are cut into chunks, the events are the same.
TEST(LineDecoder, EventsDoNotDependOnTheChunks) {
  Samples s = Padded(sim::DtmfSignal("A5550123C", 8000), 8000);
  const Samples fsk =
      Padded(sim::FskSignal(sim::MdmfMessage("777"), sim::FskModulation::V23, 8000), 8000);
  s.insert(s.end(), fsk.begin(), fsk.end());
  s = sim::WithNoise(s, 25, 7);
  const auto whole = Decode(s, Sixteen(8000));
  ASSERT_EQ(whole.size(), 10u);
  for (size_t chunk : {1u, 7u, 333u}) {
    const auto cut = Decode(s, Sixteen(8000), chunk);
    ASSERT_EQ(cut.size(), whole.size()) << chunk;
    for (size_t k = 0; k < cut.size(); ++k) {
      EXPECT_EQ(cut[k].text, whole[k].text) << chunk;
      EXPECT_EQ(cut[k].first, whole[k].first) << chunk;
      EXPECT_EQ(cut[k].last, whole[k].last) << chunk;
    }
  }
}

// 30 minutes of mains hum with its harmonics and of noise, at the levels of
// a quiet line and of a loud one: nothing is heard.
TEST(LineDecoder, NoFalseEventInThirtyMinutesOfHumAndNoise) {
  constexpr uint32_t kRate = 8000;
  for (double noiseRms : {60.0, 600.0}) {
    TLineDecoder d(0, Sixteen(kRate));
    std::vector<TLineEvent> events;
    std::mt19937 random(static_cast<uint32_t>(noiseRms));
    std::normal_distribution<double> gauss(0, noiseRms);
    Samples chunk(kRate);
    uint64_t n = 0;
    for (int second = 0; second < 30 * 60; ++second) {
      for (int16_t& v : chunk) {
        const double t = static_cast<double>(n++) / kRate;
        double hum = 0;
        for (int h = 1; h <= 15; h += 2) hum += 3000.0 / h * std::sin(2 * sim::kPi * 50 * h * t);
        v = sim::Clip(hum + gauss(random));
      }
      d.Feed(chunk.data(), chunk.size(), events);
    }
    d.Finish(events);
    EXPECT_TRUE(events.empty()) << "noise rms " << noiseRms << ": " << events.size()
                                << " events, the first " << (events.empty() ? "" : events[0].text);
  }
}

// ---- Captures of the simulated box ------------------------------------------------

// The terminal's self-test recordings played to a simulated box and
// captured: every line hears them.
TEST(DebugDecoder, HearsTheSelfTestRecordingsInACapture) {
  test::TempDir dir("decoders");
  sim::TDebugCapture c;
  c.lines = 3;
  c.ms = 6000;
  c.playbacks.push_back({500, sim::DtmfTestRecording(8000)});
  c.playbacks.push_back({3000, sim::FskTestRecording(8000)});
  const std::string path = dir / "selftest.qird";
  ASSERT_GT(sim::WriteDebugCapture(path, c), 0u);
  TDecoderOptions o;
  o.sampleRate = 8000;
  const TFileDecode d = DecodeDebugFile(path, o, &TWorkPool::Shared());
  ASSERT_EQ(d.read.end, TFileEnd::Complete);
  for (unsigned line = 0; line < 3; ++line) {
    std::vector<TLineEvent> on;
    for (const TLineEvent& e : d.events)
      if (e.line == line) on.push_back(e);
    EXPECT_EQ(Digits(on), "1234567890C") << line;
    const auto m = Messages(on);
    ASSERT_EQ(m.size(), 1u) << line;
    EXPECT_EQ(m[0].text, "1234567890");
    EXPECT_TRUE(m[0].checksumOk);
  }
}

// Ten calls on three lines, one reported with a wrong digit: that call is
// the one finding. And the rate is found from the signals.
// Every other call in DTMF, the wrong one among them: the finding names the
// number without the digits' end mark.
TEST(DebugDecoder, FindsTheCallTheBoxReportedWrong) {
  test::TempDir dir("decoders");
  for (const bool dtmf : {false, true})
    for (uint32_t rate : {8000u, 16000u}) {
      SCOPED_TRACE(std::to_string(rate) + (dtmf ? " with DTMF calls" : ""));
      sim::TDebugCapture c;
      c.lines = 3;
      c.ms = 24000;
      c.debug.sampleRate = rate;
      for (int k = 0; k < 10; ++k)
        c.calls.push_back({k % 3 + 1, 1000 + 2200 * static_cast<uint64_t>(k),
                           "555010" + std::to_string(k), k == 4 ? "5550114" : "",
                           dtmf && k % 2 == 0});
      const std::string path = dir / ("calls" + std::to_string(rate) + ".qird");
      ASSERT_GT(sim::WriteDebugCapture(path, c), 0u);
      TDecoderOptions o;
      o.sampleRate = rate;
      const TFileDecode d = DecodeDebugFile(path, o, &TWorkPool::Shared());
      const TFindings f = MatchReports(d.events, CallerReports(d.notes, d.header), rate);
      EXPECT_EQ(f.reports.size(), 10u);
      EXPECT_EQ(f.bursts.size(), 10u);
      EXPECT_EQ(Messages(d.events).size(), dtmf ? 5u : 10u);
      ASSERT_EQ(f.findings.size(), 1u);
      EXPECT_EQ(f.findings[0].kind, TFindingKind::NumberDiffers);
      EXPECT_EQ(f.findings[0].line, 1u);
      EXPECT_EQ(f.findings[0].reported, "5550114");
      EXPECT_EQ(f.findings[0].heard, "5550104");
      EXPECT_EQ(f.findings[0].Text(), "L2: the box reported 5550114, the signal carries 5550104");

      const TRateOffer offer = DetectSampleRate(path);
      EXPECT_EQ(offer.rate, rate);
      EXPECT_GT(offer.confirmed, 0u);
    }
}

// With a pool the lines are decoded behind the read, a batch at a time:
// what a reader sees after each piece, and in the end, is what the
// decoding without a pool gives, however the bytes are cut.
TEST(DebugDecoder, BehindTheReadTheSameAsInTurn) {
  test::TempDir dir("decoders");
  sim::TDebugCapture c;
  c.lines = 8;
  c.ms = 14000;  // several batches of data
  c.debug.sampleRate = 16000;
  for (int k = 0; k < 6; ++k)
    c.calls.push_back(
        {k % 8 + 1, 500 + 2200 * static_cast<uint64_t>(k), "555020" + std::to_string(k)});
  const std::string path = dir / "behind.qird";
  ASSERT_GT(sim::WriteDebugCapture(path, c), 0u);
  TDecoderOptions o;
  o.sampleRate = 16000;
  const TFileDecode inTurn = DecodeDebugFile(path, o);
  ASSERT_EQ(Messages(inTurn.events).size(), 6u);

  auto same = [](const std::vector<TLineEvent>& a, const std::vector<TLineEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
      if (a[k].line != b[k].line || a[k].first != b[k].first || a[k].last != b[k].last ||
          a[k].text != b[k].text || a[k].bytes != b[k].bytes)
        return false;
    return true;
  };
  TWorkPool pool(2);
  EXPECT_TRUE(same(DecodeDebugFile(path, o, &pool).events, inTurn.events));

  // A follower: pieces of odd sizes, what is new taken now and then, the
  // events read through a reference kept across the pieces.
  struct TFollower : TDebugFileVisitor {
    TDebugDecoder behind, alone;
    std::vector<TLineEvent> taken;
    size_t pieces = 0;
    bool agreed = true;
    TFollower(const TDecoderOptions& o, TWorkPool& pool) : behind(o, &pool), alone(o) {}
    void Header(const TDebugFileHeader& h) override {
      behind.Header(h);
      alone.Header(h);
    }
    void Data(const uint8_t* bytes, size_t size) override {
      const std::vector<TLineEvent>& kept = behind.Events();
      for (size_t at = 0; at < size;) {
        const size_t n = std::min(size - at, 1 + (pieces++ * 7919) % 20000);
        behind.Data(bytes + at, n);
        alone.Data(bytes + at, n);
        at += n;
        if (pieces % 5 == 0) {
          const std::vector<TLineEvent> fresh = behind.TakeNew();
          taken.insert(taken.end(), fresh.begin(), fresh.end());
          agreed =
              agreed && kept.size() == alone.Events().size() && behind.Groups() == alone.Groups();
        }
      }
    }
  } follower(o, pool);
  ASSERT_EQ(ReadDebugFile(path, follower).end, TFileEnd::Complete);
  follower.behind.Finish();
  follower.alone.Finish();
  const std::vector<TLineEvent> rest = follower.behind.TakeNew();
  follower.taken.insert(follower.taken.end(), rest.begin(), rest.end());
  EXPECT_TRUE(follower.agreed);
  EXPECT_TRUE(same(follower.taken, follower.alone.Events()));
  EXPECT_EQ(follower.behind.Notes().size(), inTurn.notes.size());
  EXPECT_EQ(follower.behind.Groups(), follower.alone.Groups());
}

}  // namespace
