// The viewer's index of a debug file: how each kind of file ends, the
// summaries against a scan of every sample, spans read back across access
// points, the box's text at its offsets, and a file followed as it grows
// or replaced while it is followed.
#include <gtest/gtest.h>
#include <zlib.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "BoxCommands.h"
#include "BoxDebug.h"
#include "CallerIdFsk.h"
#include "DebugCapture.h"
#include "UnitDebugIndex.h"
#include "UnitDebugLogic.h"
#include "UnitDebugSpan.h"
#include "qir/platform/File.h"
#include "qir/test/DebugReplies.h"
#include "qir/test/DeflatedFile.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace {

using namespace qir;
using qir::test::Deflated;

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, size_t size,
                bool append = false) {
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

TDebugIndex::TState IndexAll(TDebugIndex& index) {
  while (index.Step(1 << 20) == TDebugIndex::TState::Reading) {
  }
  return index.State();
}

// Random samples on `lines` interleaved lines, `groups` groups; the
// samples of each line in order in `perLine`.
std::vector<uint8_t> RandomContent(unsigned lines, size_t groups,
                                   std::vector<std::vector<int>>& perLine, uint32_t seed = 7) {
  std::vector<uint8_t> c = DebugFileHeader(std::string("RND\0", 4), kOptionInterleave, lines, 0);
  perLine.assign(lines, {});
  std::mt19937 rng(seed);
  for (size_t g = 0; g < groups; ++g) {
    for (int k = 0; k < 4; ++k) {
      // Mostly small noise, now and then a spike: min and max move around.
      const int v = rng() % 97 == 0 ? static_cast<int>(rng() % 4096) : 2000 + int(rng() % 100);
      perLine[g % lines].push_back(v - 2048);
      const uint16_t word = static_cast<uint16_t>(v);
      c.push_back(static_cast<uint8_t>(word));
      c.push_back(static_cast<uint8_t>(word >> 8));
    }
  }
  return c;
}

// As RandomContent, but a third of the groups repeat one from 8 to 32 KiB
// back, copies of copies among them: deflate's matches reach deep into the
// window before each access point.
std::vector<uint8_t> FarCopyContent(unsigned lines, size_t groups,
                                    std::vector<std::vector<int>>& perLine) {
  std::vector<uint8_t> c = RandomContent(lines, groups, perLine, 11);
  const size_t header = c.size() - groups * 8;
  std::mt19937 rng(5);
  for (size_t g = 4096; g < groups; ++g) {
    if (rng() % 3) continue;
    const size_t from = g - 1024 - rng() % 3072;
    std::memcpy(&c[header + 8 * g], &c[header + 8 * from], 8);
    for (size_t k = 0; k < 4; ++k)
      perLine[g % lines][g / lines * 4 + k] = perLine[from % lines][from / lines * 4 + k];
  }
  return c;
}

struct EndCase {
  const char* name;
  std::function<std::vector<uint8_t>()> file;
  TDebugIndex::TState state;
  bool header;
  const char* says;
};

class IndexEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(IndexEnds, EachEndIsNamed) {
  const EndCase& c = GetParam();
  test::TempDir dir;
  const std::vector<uint8_t> bytes = c.file();
  WriteBytes(dir / "f.qird", bytes, bytes.size());
  TDebugIndex index(dir / "f.qird");
  EXPECT_EQ(IndexAll(index), c.state);
  EXPECT_EQ(index.HaveHeader(), c.header);
  EXPECT_NE(index.Message().find(c.says), std::string::npos) << index.Message();
}

std::vector<uint8_t> Whole() {
  std::vector<std::vector<int>> s;
  return Deflated(RandomContent(2, 50000, s));
}

// Good data up to a byte boundary, then a block of the reserved type 3:
// damage that inflate must see (random damage often decodes as data).
std::vector<uint8_t> FlushedThenBadBlock() {
  std::vector<std::vector<int>> s;
  std::vector<uint8_t> c = RandomContent(2, 50000, s);
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(c.size() + 4096);
  z.next_in = c.data();
  z.avail_in = static_cast<uInt>(c.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FULL_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  out.push_back(0x07);  // final bit, type 3
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IndexEnds,
    ::testing::Values(EndCase{"Whole", Whole, TDebugIndex::TState::Complete, true, ""},
                      EndCase{"CutShort",
                              [] {
                                auto z = Whole();
                                z.resize(z.size() / 2);
                                return z;
                              },
                              TDebugIndex::TState::AtEnd, true, "last whole block"},
                      EndCase{"DamagedInTheMiddle", FlushedThenBadBlock,
                              TDebugIndex::TState::Failed, true, "damaged at byte"},
                      EndCase{"Garbage", [] { return std::vector<uint8_t>(100, 0xFF); },
                              TDebugIndex::TState::Failed, false, "damaged at byte"},
                      EndCase{"Empty", [] { return std::vector<uint8_t>{}; },
                              TDebugIndex::TState::AtEnd, false, "header"},
                      EndCase{"NoNameEnds",
                              [] { return Deflated(std::vector<uint8_t>(5000, 'A')); },
                              TDebugIndex::TState::Failed, false, "no device name"},
                      EndCase{"NoLines",
                              [] {
                                return Deflated(DebugFileHeader(std::string("B\0", 2),
                                                                kOptionInterleave, 0, 0));
                              },
                              TDebugIndex::TState::Failed, false,
                              "The file's header is damaged: it gives 0 lines"},
                      EndCase{"SelectedLineNoneOfTheLines",
                              [] {
                                auto c = DebugFileHeader(std::string("B\0", 2), 0, 2, 9);
                                c.resize(c.size() + 800, 0x08);
                                return Deflated(c);
                              },
                              TDebugIndex::TState::Failed, false,
                              "its selected line 10 is not one of its 2 lines"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DebugIndex, MissingFileSaysSo) {
  test::TempDir dir;
  TDebugIndex index(dir / "none.qird");
  EXPECT_EQ(index.State(), TDebugIndex::TState::Failed);
  EXPECT_NE(index.Message().find("Cannot read"), std::string::npos);
}

TEST(DebugIndex, AFolderIsNamedAsOne) {
  test::TempDir dir;
  TDebugIndex index(dir.Path().string());
  EXPECT_EQ(index.State(), TDebugIndex::TState::Failed);
  EXPECT_EQ(index.Message(), "Cannot read " + dir.Path().string() + ": " + std::strerror(EISDIR));
}

#ifndef _WIN32
// The open does not wait for a writer of the pipe: the index fails at once.
// Should it wait, a writer is let in after a while, which ends the wait, so
// the test fails instead of hanging.
TEST(DebugIndex, APipeIsRefusedWithoutWaiting) {
  test::TempDir dir;
  const std::string fifo = dir / "pipe.qird";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::atomic<bool> opened{false}, waited{false};
  std::thread rescue([&] {
    if (test::WaitFor([&] { return opened.load(); }, 5000)) return;
    waited = true;
    while (!opened) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  TDebugIndex index(fifo);
  opened = true;
  rescue.join();
  EXPECT_FALSE(waited) << "the open waited for the pipe's writer";
  EXPECT_EQ(index.State(), TDebugIndex::TState::Failed);
  EXPECT_EQ(index.Message(), "Cannot read " + fifo + ": Not a regular file");
}
#endif

// A file gone or cut once indexed: a read says so and holds nothing, so
// nothing drawn from it is made up.
TEST(DebugIndex, FileGoneOrCutAfterIndexingFailsReads) {
  test::TempDir dir;
  std::vector<std::vector<int>> s;
  const auto z = Deflated(RandomContent(2, 200000, s));
  for (const bool gone : {true, false}) {
    SCOPED_TRACE(gone ? "gone" : "cut");
    WriteBytes(dir / "f.qird", z, z.size());
    TDebugIndex index(dir / "f.qird");
    ASSERT_EQ(IndexAll(index), TDebugIndex::TState::Complete);
    if (gone) std::filesystem::remove(platform::FsPath(dir / "f.qird"));
    else WriteBytes(dir / "f.qird", z, z.size() / 2);
    TSampleCache cache;
    cache.Reset(&index);
    EXPECT_FALSE(cache.Hold(index.Samples() - 5000, 5000));
    EXPECT_FALSE(index.ReadSamples(index.Samples() - 5000, 5000));
    // A column that falls between the summaries' buckets reads the samples.
    for (unsigned t = 0; t < 2; ++t)
      EXPECT_TRUE(index.Columns(t, {index.Samples() - 5001, index.Samples() - 7}).at(0).Empty());
    EXPECT_EQ(cache.PiecesHeld(), 0u);
    const auto columns = cache.Columns({index.Samples() - 5000, index.Samples() - 10});
    ASSERT_EQ(columns.size(), 2u);
    for (const auto& trace : columns) EXPECT_TRUE(trace.at(0).Empty());
  }
}

// A cut file keeps what it holds: every sample it has is read back right.
TEST(DebugIndex, CutFileKeepsWhatItHolds) {
  test::TempDir dir;
  std::vector<std::vector<int>> s;
  const auto z = Deflated(RandomContent(3, 400000, s));
  WriteBytes(dir / "f.qird", z, z.size() * 2 / 3);
  TDebugIndex index(dir / "f.qird");
  ASSERT_EQ(IndexAll(index), TDebugIndex::TState::AtEnd);
  ASSERT_GT(index.Samples(), 0u);
  EXPECT_LT(index.Samples(), s[0].size());
  const auto read = index.ReadSamples(0, index.Samples());
  ASSERT_TRUE(read);
  const auto& back = *read;
  for (unsigned t = 0; t < 3; ++t)
    for (size_t i = 0; i < back[t].size(); ++i) ASSERT_EQ(back[t][i], s[t][i]) << t << " " << i;
}

// Every column of a trace against a scan of its samples; an edge at the
// end of the common samples takes the trace's tail with it.
void ExpectColumnsAreScans(const TDebugIndex& index, const std::vector<std::vector<int>>& samples,
                           const std::vector<uint64_t>& edges) {
  for (unsigned t = 0; t < index.Traces(); ++t) {
    const auto got = index.Columns(t, edges);
    ASSERT_EQ(got.size(), edges.size() - 1);
    const std::vector<int>& s = samples[t];
    const auto to = [&](uint64_t e) { return e >= index.Samples() ? s.size() : e; };
    for (size_t c = 0; c + 1 < edges.size(); ++c) {
      TMinMax want;
      for (uint64_t i = edges[c]; i < std::min<uint64_t>(to(edges[c + 1]), s.size()); ++i)
        want.Add(s[i]);
      ASSERT_EQ(got[c], want) << "trace " << t << " column " << c << " of " << edges[c] << ".."
                              << edges[c + 1];
    }
  }
}

// A view's columns: on its unit's grid (or the end), each within half a
// unit of the axis's position and holding at least one unit, so none is
// empty or shared; and each the scan of its samples.
void ExpectViewColumns(const TDebugIndex& index, const std::vector<std::vector<int>>& samples,
                       TViewport v) {
  v.total = index.Samples();
  v.Clamp();
  SCOPED_TRACE(testing::Message() << "first " << v.first << " per " << v.perPixel << " width "
                                  << v.width);
  const auto edges = v.ColumnEdges();
  const uint64_t unit = v.ColumnUnit();
  ASSERT_EQ(edges.size(), static_cast<size_t>(v.width) + 1);
  for (size_t c = 0; c < edges.size(); ++c) {
    ASSERT_TRUE(edges[c] % unit == 0 || edges[c] == v.total) << c;
    ASSERT_LE(std::abs(double(edges[c]) - v.SampleAt(double(c))), unit / 2.0) << c;
    if (c) {
      ASSERT_GT(edges[c], edges[c - 1]) << c;
    }
  }
  ExpectColumnsAreScans(index, samples, edges);
  // Zoomed in, the window draws them from the pieces it holds.
  if (unit < TTraceSummary::kBucket) {
    TSampleCache cache;
    cache.Reset(&index);
    ASSERT_TRUE(cache.Hold(edges.front(), edges.back() - edges.front()));
    const auto held = cache.Columns(edges);
    for (unsigned t = 0; t < index.Traces(); ++t) ASSERT_EQ(held[t], index.Columns(t, edges)) << t;
  }
}

class Summaries : public ::testing::Test {
 protected:
  void SetUp() override {
    // About 19 MB of content: many access points.
    const auto z = Deflated(RandomContent(2, 1200000, samples_));
    WriteBytes(dir_ / "f.qird", z, z.size());
    index_ = std::make_unique<TDebugIndex>(dir_ / "f.qird");
    ASSERT_EQ(IndexAll(*index_), TDebugIndex::TState::Complete);
  }
  TMinMax Scan(unsigned trace, uint64_t from, uint64_t to) const {
    TMinMax m;
    const auto& s = samples_[trace];
    for (uint64_t i = from; i < std::min<uint64_t>(to, s.size()); ++i) m.Add(s[i]);
    return m;
  }
  test::TempDir dir_;
  std::vector<std::vector<int>> samples_;
  std::unique_ptr<TDebugIndex> index_;
};

// Fixed columns of whole buckets, of samples, up to the end and past it,
// from odd starts and around an access point.
TEST_F(Summaries, EveryColumnIsTheScanOfItsSamples) {
  const uint64_t n = index_->Samples();
  ASSERT_EQ(n, samples_[0].size());
  struct Zoom {
    uint64_t first, per;
    size_t columns;
  };
  const uint64_t b = TTraceSummary::kBucket;
  for (const Zoom& z : {Zoom{0, b, 1600}, Zoom{b * 7, b * 4, 1600}, Zoom{b * 3, b * 13, 777},
                        Zoom{n - b * 50 * 10, b * 50, 12},  // up to the end, past it
                        Zoom{12345, 1, 1600}, Zoom{99999, 7, 1600}, Zoom{n - 1000, 3, 400},
                        Zoom{b * 1000 - 3, 300, 100}}) {
    std::vector<uint64_t> edges;
    for (size_t c = 0; c <= z.columns; ++c) edges.push_back(z.first + c * z.per);
    ExpectColumnsAreScans(*index_, samples_, edges);
  }
}

// Views at any real scale, from the whole capture to a sample a column:
// zoomed out from the summaries, zoomed in from the samples, some across
// access points (every 2 MiB, 262144 samples of each trace).
TEST_F(Summaries, ViewColumnsAreTheAxissColumnsAndScans) {
  const double n = double(index_->Samples()), b = double(TTraceSummary::kBucket);
  struct View {
    double first, per;
    int width;
  };
  for (const View& v :
       {View{0, n / 1600, 1600}, View{0, n / 730, 730}, View{0, n / 1333, 1333}, View{0, b, 1600},
        View{b * 7.3, b * 1.5, 1600}, View{b * 3 + 17.25, b * 13.7, 777},
        View{n - b * 50.5 * 12, b * 50.5, 12}, View{12345.5, 1, 1600}, View{99999.9, 7.37, 1600},
        View{n - 1000, 2.9, 300}, View{250000.2, 255.9, 1600}, View{b * 1000 - 3, 300.3, 100}}) {
    TViewport view;
    view.first = v.first, view.perPixel = v.per, view.width = v.width;
    ExpectViewColumns(*index_, samples_, view);
  }
  // Fit ends its last column at the last sample.
  TViewport fit;
  fit.total = index_->Samples(), fit.width = 1111;
  fit.Fit();
  EXPECT_EQ(fit.ColumnEdges().back(), index_->Samples());
}

// A capture that ends inside a bucket, on three lines so the first trace
// has a group more than the others: the columns up to the end hold the
// partial bucket and the extra samples, whatever the width.
TEST(DebugIndex, ViewColumnsReachTheEndOfAShortCapture) {
  test::TempDir dir;
  std::vector<std::vector<int>> s;
  std::vector<uint8_t> content = RandomContent(3, 30001, s);
  // The extremes in the tails: the highest in the first trace's extra
  // group, the lowest in the second trace's last one.
  const size_t header = content.size() - 30001 * 8;
  for (const auto& [group, word] : {std::pair<size_t, uint16_t>{30000, 4095}, {29998, 0}})
    for (size_t k = 0; k < 4; ++k) {
      content[header + group * 8 + 2 * k] = static_cast<uint8_t>(word);
      content[header + group * 8 + 2 * k + 1] = static_cast<uint8_t>(word >> 8);
      s[group % 3][group / 3 * 4 + k] = word - 2048;
    }
  const auto z = Deflated(content);
  WriteBytes(dir / "short.qird", z, z.size());
  TDebugIndex index(dir / "short.qird");
  ASSERT_EQ(IndexAll(index), TDebugIndex::TState::Complete);
  ASSERT_EQ(index.Samples(), 40000u);
  ASSERT_EQ(s[0].size(), 40004u);
  // Complete, it keeps no reading buffers: little beside 240 KB of content.
  EXPECT_LT(index.MemoryBytes(), 16384u);
  for (int width : {7, 100, 155, 730, 1600, 39999}) {
    TViewport fit;
    fit.total = index.Samples(), fit.width = width;
    fit.Fit();
    ExpectViewColumns(index, s, fit);
    if (fit.ColumnUnit()) {
      EXPECT_EQ(fit.ColumnEdges().back(), index.Samples()) << width;
    }
  }
  TViewport end;
  end.first = 40000 - 300.5 * 100, end.perPixel = 300.5, end.width = 100;
  ExpectViewColumns(index, s, end);
}

// The pieces cover the data once, in order, each from a whole round; each
// sample's piece holds it.
TEST_F(Summaries, PiecesCoverTheDataOnce) {
  const TDebugIndex& index = *index_;
  ASSERT_GT(index.Pieces(), 8u);
  uint64_t at = 0;
  for (size_t k = 0; k < index.Pieces(); ++k) {
    const auto [a, b] = index.PieceGroups(k);
    ASSERT_EQ(a, at) << k;
    ASSERT_LT(a, b) << k;
    ASSERT_EQ(a % index.Traces(), 0u) << k;
    for (uint64_t sample : {a / 2 * 4, b / 2 * 4 - 1}) ASSERT_EQ(index.PieceOf(sample), k);
    at = b;
  }
  EXPECT_EQ(at, index.DataBytes() / 8);
}

// Brute force against one cache across a walk of zoomed-in views: jumps,
// pans both ways, views wider than the four pieces it may keep (so the
// oldest go), views of single samples.
TEST_F(Summaries, HeldPiecesGiveEveryViewsColumns) {
  TSampleCache cache(4);
  // Before it has an index it holds and gives nothing.
  EXPECT_TRUE(cache.Hold(0, 100));
  EXPECT_TRUE(cache.Columns({0, 10, 20}).empty());
  EXPECT_TRUE(cache.Samples(0, 10).empty());
  cache.Reset(index_.get());
  const uint64_t n = index_->Samples();
  std::mt19937 rng(9);
  struct Step {
    double first, per;
  };
  std::vector<Step> walk{{0, 128}, {double(n) - 1500, 0.9}};
  for (int i = 0; i < 40; ++i) {
    const double per = std::vector<double>{1, 7.5, 128, 255.9, 0.25}[rng() % 5];
    if (i % 3 == 0) walk.push_back({double(rng() % n), per});  // a jump
    else
      walk.push_back(
          {walk.back().first + (i % 2 ? 1 : -1) * 200 * walk.back().per, walk.back().per});
  }
  for (double x = 0; x < double(n); x += double(n) / 45) walk.push_back({x, 200});
  for (const Step& step : walk) {
    TViewport v;
    v.total = n, v.width = 1600, v.perPixel = step.per, v.first = step.first;
    v.Clamp();
    SCOPED_TRACE(testing::Message() << "first " << v.first << " per " << v.perPixel);
    std::vector<uint64_t> edges = v.ColumnEdges();
    const bool samples = edges.empty();
    if (samples) edges = {uint64_t(v.first), uint64_t(v.first + v.perPixel * v.width) + 2};
    ASSERT_TRUE(cache.Hold(edges.front(), edges.back() - edges.front()));
    const size_t pieces = index_->PieceOf(edges.back() - 1) - index_->PieceOf(edges.front()) + 1;
    ASSERT_LE(cache.PiecesHeld(), std::max<size_t>(4, pieces));
    if (samples) {
      const auto got = cache.Samples(edges.front(), edges.back() - edges.front());
      for (unsigned t = 0; t < 2; ++t) {
        const auto& s = samples_[t];
        const size_t want = std::min<size_t>(edges.back(), s.size()) - edges.front();
        ASSERT_EQ(got[t].size(), want);
        ASSERT_TRUE(std::equal(got[t].begin(), got[t].end(), s.begin() + long(edges.front())));
      }
      continue;
    }
    const auto got = cache.Columns(edges);
    for (unsigned t = 0; t < 2; ++t) {
      ASSERT_EQ(got[t].size(), edges.size() - 1);
      for (size_t c = 0; c + 1 < edges.size(); ++c)
        ASSERT_EQ(got[t][c], Scan(t, edges[c], edges[c + 1] >= n ? UINT64_MAX : edges[c + 1]))
            << "trace " << t << " column " << c;
    }
  }
}

TEST_F(Summaries, RandomRangesOfBuckets) {
  std::mt19937 rng(3);
  const TTraceSummary& s = index_->Summary(1);
  const uint64_t buckets = s.Buckets();
  for (int i = 0; i < 400; ++i) {
    const uint64_t a = rng() % buckets, b = a + rng() % (i % 2 ? 50 : buckets - a) + 1;
    ASSERT_EQ(s.Range(a, b), Scan(1, a * TTraceSummary::kBucket, b * TTraceSummary::kBucket))
        << a << ".." << b;
  }
}

// Spans that start and end around every MiB of content, across the access
// points, read back exactly; so do long spans over several points,
// which are read in pieces side by side.
TEST_F(Summaries, SpansAcrossAccessPointsReadBack) {
  const uint64_t perMiB = (uint64_t{1} << 20) / 4;  // samples of each of two traces
  struct Span {
    uint64_t count;
    uint64_t step;  // in MiB of content
  };
  for (const Span& span : {Span{2000, 1}, Span{perMiB * 7 + 13, 3}})
    for (uint64_t p = 1; p * perMiB < index_->Samples(); p += span.step)
      for (int64_t shift : {-1000, -5, 0, 3, 777}) {
        const uint64_t first = static_cast<uint64_t>(static_cast<int64_t>(p * perMiB) + shift);
        const auto read = index_->ReadSamples(first, span.count);
        ASSERT_TRUE(read) << first;
        const auto& got = *read;
        for (unsigned t = 0; t < 2; ++t) {
          ASSERT_EQ(got[t].size(), std::min(span.count, samples_[t].size() - first));
          for (size_t i = 0; i < got[t].size(); ++i)
            ASSERT_EQ(got[t][i], samples_[t][first + i]) << first << "+" << i;
        }
      }
}

// Where the content copies from far back, each access point's window keeps
// every byte the blocks after it copy from: spans every 64 KiB read back
// exactly, from two threads at once.
TEST(DebugIndex, SpansReadBackWhereCopiesReachFarBack) {
  test::TempDir dir;
  std::vector<std::vector<int>> s;
  const auto z = Deflated(FarCopyContent(2, 1500000, s));
  WriteBytes(dir / "f.qird", z, z.size());
  TDebugIndex index(dir / "f.qird");
  ASSERT_EQ(IndexAll(index), TDebugIndex::TState::Complete);
  const uint64_t step = 65536 / 8;  // samples of each trace in 64 KiB
  auto readAll = [&](uint64_t shift, std::vector<std::string>& faults) {
    for (uint64_t first = shift; first < index.Samples(); first += step) {
      const auto read = index.ReadSamples(first, 3000 + first % 5000);
      if (!read) faults.push_back("no read at " + std::to_string(first));
      const auto got = read.value_or(std::vector<std::vector<int16_t>>(2));
      for (unsigned t = 0; t < 2; ++t) {
        const size_t want = std::min<size_t>(3000 + first % 5000, s[t].size() - first);
        if (got[t].size() != want) faults.push_back("size at " + std::to_string(first));
        for (size_t i = 0; i < got[t].size(); ++i)
          if (got[t][i] != s[t][first + i]) {
            faults.push_back(std::to_string(t) + " at " + std::to_string(first + i));
            break;
          }
      }
    }
  };
  std::vector<std::string> a, b;
  std::thread other([&] { readAll(step / 2 + 1, b); });
  readAll(0, a);
  other.join();
  EXPECT_TRUE(a.empty()) << a.front();
  EXPECT_TRUE(b.empty()) << b.front();
}

// The simulated box, asked as the capture asks it, with text queued at
// known moments: each text sits at the word just after its line feed.
TEST(DebugIndex, TextAtItsOffsetsAsTheBoxSentIt) {
  sim::DebugConfig config;
  config.interleave = 1;
  sim::BoxDebug box(config, "SIMBOX", 4);
  box.Start(0);
  const auto hs = HandshakeRequest(DebugAccessValue("SIMBOX"));
  ASSERT_FALSE(box.Receive(hs.data(), hs.size(), 0).empty());
  std::vector<uint8_t> content =
      DebugFileHeader(std::string("SIMBOX\0", 7), kOptionInterleave, 4, 0);
  const size_t header = content.size();
  const auto request = DataRequest(config.streamId, 0);
  std::vector<std::pair<uint64_t, std::string>> expected;  // end word, text
  for (uint64_t now = 10; now < 990; now += 10) {
    if (now == 200 || now == 610) {
      const std::string text = now == 200 ? "L3C0123456789" : "L1N idle";
      box.QueueText(text);
      const uint64_t groups = (content.size() - header) / 8;
      expected.emplace_back((groups + text.size() + 1) * 4, text);
    }
    const auto reply = box.Receive(request.data(), request.size(), now);
    content.insert(content.end(), reply.begin(), reply.end());
  }
  test::TempDir dir;
  const auto z = Deflated(content);
  WriteBytes(dir / "s.qird", z, z.size());
  TDebugIndex index(dir / "s.qird");
  ASSERT_EQ(IndexAll(index), TDebugIndex::TState::Complete);
  EXPECT_EQ(index.Traces(), 4u);
  const auto& a = index.Annotations();
  ASSERT_EQ(a.size(), expected.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].text, expected[i].second);
    EXPECT_EQ(a[i].endWord, expected[i].first);
  }
  EXPECT_EQ(a[0].line, 2);
  EXPECT_EQ(a[1].line, 0);
  // Its time on the traces: 4 lines share the words, 4 samples a group.
  EXPECT_EQ(index.SampleOfWord(a[0].endWord), a[0].endWord / 16 * 4);
}

// Calls on two lines of a simulated capture: each caller report sits on
// its call's line once the burst's message is whole, within what the box
// takes to send it, and the burst sounds on its own line alone.
TEST(DebugIndex, CallerReportsSitWhereTheirBurstsAre) {
  sim::TDebugCapture c;
  c.ms = 6000;
  c.calls = {{2, 1500, "5550123"}, {4, 3700, "0987654321"}};
  test::TempDir dir;
  ASSERT_GT(sim::WriteDebugCapture(dir / "calls.qird", c), 0u);
  TDebugIndex index(dir / "calls.qird");
  ASSERT_EQ(IndexAll(index), TDebugIndex::TState::Complete);
  ASSERT_EQ(index.Traces(), 4u);
  const uint32_t rate = c.debug.sampleRate;
  const auto samplesOfBits = [rate](int bits) { return uint64_t(bits * rate / sim::kFskBaud); };
  const auto textSamples = [&c](size_t chars) { return (chars * 4 + c.lines - 1) / c.lines; };
  for (const sim::TCallerBurst& call : c.calls) {
    SCOPED_TRACE(call.number);
    const uint64_t start = call.ms * rate / 1000;
    const uint64_t end =
        start +
        sim::FskSignal(sim::MdmfMessage(call.number), sim::FskModulation::Bell202, rate).size();
    const std::string report = box::CallerReport(call.line, call.number);
    std::vector<const TAnnotation*> found;
    for (const TAnnotation& a : index.Annotations())
      if (a.text.find("C" + call.number + "@") != std::string::npos) found.push_back(&a);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->text, report);
    EXPECT_EQ(found[0]->line, call.line - 1);
    // The number is known once the checksum's character (10 bits) is in,
    // before the trailing mark; the report follows in the next reply, after
    // the status text of that second at most, one character a group.
    const uint64_t at = index.SampleOfWord(found[0]->endWord);
    const std::string status = "QIR-4 up 86400 s\n" + box::CallerReport(4, box::kTestNumber) + "\n";
    const uint64_t after = c.pollMs * rate / 1000 + textSamples(status.size() + report.size() + 1);
    EXPECT_GE(at, end - samplesOfBits(sim::FskTiming{}.trailingMarkBits + 10));
    EXPECT_LE(at, end + after);
    // Over the burst, its line swings far wider than the others.
    std::vector<int> swing;
    for (unsigned t = 0; t < index.Traces(); ++t) {
      const TMinMax m = index.Columns(t, {start, end})[0];
      swing.push_back(m.max - m.min);
    }
    for (unsigned t = 0; t < index.Traces(); ++t) {
      if (static_cast<int>(t) == call.line - 1) continue;
      EXPECT_GT(swing[static_cast<size_t>(call.line - 1)], 3 * swing[t]) << "line " << t + 1;
    }
  }
}

// At full rate every reply is as long as the box may make it; those of an
// interleaved stream still hold whole rounds through the lines, so both
// readers put a call's burst on its own line alone, whatever the line count.
TEST(DebugIndex, FullRateBurstSoundsOnItsLineAlone) {
  test::TempDir dir;
  for (int lines : {3, 6, 7, 8}) {
    SCOPED_TRACE("lines " + std::to_string(lines));
    sim::TDebugCapture c;
    c.lines = lines;
    c.ms = 3000;
    c.debug.burst = true;
    c.calls = {{3, 1500, "5550123"}};
    const std::string path = dir / ("full" + std::to_string(lines) + ".qird");
    ASSERT_GT(sim::WriteDebugCapture(path, c), 0u);
    const uint64_t start = 1500 * c.debug.sampleRate / 1000;
    const uint64_t end = start + sim::FskSignal(sim::MdmfMessage("5550123"),
                                                sim::FskModulation::Bell202, c.debug.sampleRate)
                                     .size();
    // qirtool decode's reader: each line's samples over the burst.
    std::vector<TMinMax> decoded(static_cast<size_t>(lines));
    std::vector<uint64_t> seen(static_cast<size_t>(lines), 0);
    TDebugAnalysis analysis;
    analysis.onSample = [&](unsigned line, int v) {
      const uint64_t at = seen[line]++;
      if (at >= start && at < end) decoded[line].Add(v);
    };
    ASSERT_EQ(ReadDebugFile(path, analysis).end, TFileEnd::Complete);
    // qirview's index.
    TDebugIndex index(path);
    ASSERT_EQ(IndexAll(index), TDebugIndex::TState::Complete);
    ASSERT_EQ(index.Traces(), static_cast<unsigned>(lines));
    for (size_t t = 0; t < decoded.size(); ++t) {
      if (t == 2) continue;
      const auto swing = [](const TMinMax& m) { return m.max - m.min; };
      EXPECT_GT(swing(decoded[2]), 3 * swing(decoded[t])) << "decode, line " << t + 1;
      const unsigned trace = static_cast<unsigned>(t);
      EXPECT_GT(swing(index.Columns(2, {start, end})[0]),
                3 * swing(index.Columns(trace, {start, end})[0]))
          << "index, line " << t + 1;
    }
  }
}

// A capture being written: the file grows by whole 64 KiB pieces, the
// index follows each and ends complete with every sample.
TEST(DebugIndex, FollowsAFileAsItGrows) {
  test::TempDir dir;
  std::vector<std::vector<int>> s;
  const auto z = Deflated(RandomContent(2, 300000, s));
  const std::string path = dir / "grow.qird";
  const size_t piece = 65536;
  WriteBytes(path, z, piece);
  TDebugIndex index(path);
  ASSERT_EQ(IndexAll(index), TDebugIndex::TState::AtEnd);
  uint64_t seen = index.Samples();
  TSampleCache held;
  held.Reset(&index);
  for (size_t at = piece; at < z.size(); at += piece) {
    const size_t n = std::min(piece, z.size() - at);
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(z.data() + at), static_cast<std::streamsize>(n));
    const auto state = IndexAll(index);
    ASSERT_EQ(state,
              at + n < z.size() ? TDebugIndex::TState::AtEnd : TDebugIndex::TState::Complete);
    EXPECT_GT(index.Samples(), seen);
    seen = index.Samples();
    // The last access points' windows may not be packed yet: read through
    // them, and through pieces held since before they grew.
    const uint64_t first = seen > 100000 ? seen - 100000 : 0;
    ASSERT_TRUE(held.Hold(first, seen - first));
    const auto read = index.ReadSamples(first, seen - first);
    ASSERT_TRUE(read);
    for (const auto& back : {*read, held.Samples(first, seen - first)})
      for (unsigned t = 0; t < 2; ++t) {
        ASSERT_EQ(back[t].size(), seen - first);
        for (size_t i = 0; i < back[t].size(); ++i)
          ASSERT_EQ(back[t][i], s[t][first + i]) << "at " << at << ": " << first + i;
      }
  }
  EXPECT_EQ(index.Samples(), s[0].size());
  EXPECT_TRUE(index.Message().empty());
  std::vector<uint64_t> edges;
  for (uint64_t c = 0; c <= 100; ++c) edges.push_back(c * TTraceSummary::kBucket * 64);
  const auto all = index.Columns(1, edges);
  TMinMax whole;
  for (const auto& c : all) whole.Add(c);
  EXPECT_EQ(whole.min, *std::min_element(s[1].begin(), s[1].end()));
  EXPECT_EQ(whole.max, *std::max_element(s[1].begin(), s[1].end()));
}

// A followed file replaced: by another renamed over it, written again in
// place (shorter, or already longer, with another start or the same one),
// or removed. The index notices before it reads on, keeps what it read,
// reads nothing more and refuses to read again what is now another file's.
struct ReplaceCase {
  const char* name;
  enum { Rename, InPlace, Remove } how;
  // The new file's bytes, from the old content.
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>& content)> next;
  const char* says;
};

TEST(DebugIndex, FollowedFileReplacedIsNoticed) {
  std::vector<std::vector<int>> s, other;
  const std::vector<uint8_t> content = RandomContent(2, 300000, s);
  const auto z = Deflated(content);
  const auto another = [&other](const std::vector<uint8_t>&) {
    return Deflated(RandomContent(2, 400000, other, 8));
  };
  const ReplaceCase cases[] = {
      {"AnotherRenamedOverIt", ReplaceCase::Rename, another, "Another file"},
      {"WrittenAgainShorter", ReplaceCase::InPlace,
       [&](const std::vector<uint8_t>&) {
         auto n = another({});
         n.resize(100000);
         return n;
       },
       "shorter"},
      {"WrittenAgainLonger", ReplaceCase::InPlace, another, "from its start"},
      // The box's next capture: the same header and first blocks, then other
      // samples; its first bytes are the old file's.
      {"WrittenAgainSameStart", ReplaceCase::InPlace,
       [&](const std::vector<uint8_t>& c) {
         auto n = RandomContent(2, 400000, other, 9);
         std::copy(c.begin(), c.begin() + (c.size() - 300000 * 8) + 20000 * 8, n.begin());
         return Deflated(n);
       },
       "from its start"},
      {"Removed", ReplaceCase::Remove, nullptr, "No file"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir / "f.qird";
    WriteBytes(path, z, z.size() / 2);
    TDebugIndex index(path);
    ASSERT_EQ(IndexAll(index), TDebugIndex::TState::AtEnd);
    const uint64_t samples = index.Samples();
    std::vector<TMinMax> ranges;
    for (unsigned t = 0; t < 2; ++t)
      ranges.push_back(index.Summary(t).Range(0, index.Summary(t).Buckets()));
    std::error_code ec;
    if (c.how == ReplaceCase::InPlace) {
      const auto next = c.next(content);
      WriteBytes(path, next, next.size());
    } else if (c.how == ReplaceCase::Rename) {
      const auto next = c.next(content);
      WriteBytes(dir / "new.qird", next, next.size());
      std::filesystem::rename(platform::FsPath(dir / "new.qird"), platform::FsPath(path), ec);
    } else {
      std::filesystem::remove(platform::FsPath(path), ec);
    }
    if (ec) {
      // Windows keeps a file open for reading from being renamed over or removed.
      std::printf("note: %s: the system refused: %s\n", c.name, ec.message().c_str());
      continue;
    }
    EXPECT_EQ(IndexAll(index), TDebugIndex::TState::Replaced);
    EXPECT_NE(index.Message().find(c.says), std::string::npos) << index.Message();
    EXPECT_EQ(index.Step(1 << 20), TDebugIndex::TState::Replaced);  // not followed on
    EXPECT_EQ(index.Samples(), samples);
    for (unsigned t = 0; t < 2; ++t)
      EXPECT_EQ(index.Summary(t).Range(0, index.Summary(t).Buckets()), ranges[t]) << t;
    EXPECT_FALSE(index.ReadSamples(samples - 5000, 5000));
  }
}

// A file cut or written again before it was read to its end (not only
// while it is followed): the bytes past the change are not taken for the
// stream's, whether they look damaged or not.
TEST(DebugIndex, FileWrittenAgainWhileReadIsNoticed) {
  test::TempDir dir;
  std::vector<std::vector<int>> s, other;
  const auto z = Deflated(RandomContent(2, 300000, s));
  const auto next = Deflated(RandomContent(2, 400000, other, 8));
  const std::string path = dir / "f.qird";
  WriteBytes(path, z, z.size());
  TDebugIndex index(path);
  ASSERT_EQ(index.Step(200000), TDebugIndex::TState::Reading);
  const uint64_t samples = index.Samples();
  WriteBytes(path, next, next.size());
  EXPECT_EQ(IndexAll(index), TDebugIndex::TState::Replaced) << index.Message();
  EXPECT_EQ(index.Samples(), samples);
}

}  // namespace
