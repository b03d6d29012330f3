#include "LineDecoding.h"

#include <QMetaObject>
#include <algorithm>

#include "UnitWorkPool.h"

namespace {

// The lines side by side on up to four cores: the worker and its helpers.
unsigned DecodeHelpers() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1u, 4u) - 1;
}

}  // namespace

struct TLineDecoding::TRun {
  uint32_t rate = 0;
  uint64_t decodedTo = 0;
  bool finished = false;
  std::unique_ptr<qir::TDebugDecoder> decoder;
};

TLineDecoding::TLineDecoding(QObject* parent)
    : QObject(parent), pool_(std::make_unique<qir::TWorkPool>(DecodeHelpers())) {}

TLineDecoding::~TLineDecoding() { Join(); }

void TLineDecoding::Join() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  stop_ = false;
}

void TLineDecoding::Reset() {
  ++generation_;
  busy_ = false;
  pendingIndex_ = nullptr;
  Join();
  run_.reset();
}

namespace {

// Each event's standing from the bursts it makes up and what was found.
void Stand(TDecoded& d) {
  d.standing.assign(d.events.size(), TEventStanding::Unreported);
  d.reportOf.assign(d.events.size(), std::string());
  const qir::TFindings& f = d.findings;
  for (const qir::TReportMatch& m : f.matches) {
    if (!m.burst) continue;
    for (size_t e : f.bursts[*m.burst].events) {
      if (e >= d.events.size()) continue;
      d.standing[e] = TEventStanding::Agrees;
      d.reportOf[e] = f.reports[m.report].number;
    }
  }
  for (const qir::TFinding& finding : f.findings) {
    if (!finding.burst) continue;
    for (size_t e : f.bursts[*finding.burst].events)
      if (e < d.events.size()) d.standing[e] = TEventStanding::Finding;
  }
}

}  // namespace

void TLineDecoding::Decode(const qir::TDebugIndex& index, uint32_t rate) {
  if (!index.HaveHeader()) return;
  if (busy_) {
    pendingIndex_ = &index;
    pendingRate_ = rate;
    return;
  }
  if (!run_ || run_->rate != rate) {
    run_ = std::make_shared<TRun>();
    run_->rate = rate;
  }
  const uint64_t end = index.DataBytes();
  const bool complete = index.State() == qir::TDebugIndex::TState::Complete;
  // Nothing new: all decoded, or no more data and no end to finish.
  if (run_->finished || (run_->decoder && end == run_->decodedTo && !complete)) return;
  busy_ = true;
  Join();
  worker_ = std::thread([this, run = run_, reader = index.Reader(run_->decodedTo, end),
                         header = index.Header(), end, complete, generation = generation_] {
    if (!run->decoder) {
      run->decoder = std::make_unique<qir::TDebugDecoder>(run->rate, pool_.get());
      run->decoder->Header(header);
    }
    const bool read =
        reader.Read([&](const uint8_t* b, size_t n) { run->decoder->Data(b, n); }, &stop_);
    if (stop_) return;
    if (read) {
      run->decodedTo = end;
      if (complete) run->decoder->Finish(), run->finished = true;
    }
    auto decoded = std::make_shared<TDecoded>();
    decoded->rate = run->rate;
    decoded->dataBytes = run->decodedTo;
    decoded->events = run->decoder->Events();
    // Each line's events in time order, the lines one after another.
    std::stable_sort(decoded->events.begin(), decoded->events.end(),
                     [](const qir::TLineEvent& a, const qir::TLineEvent& b) {
                       return a.line != b.line ? a.line < b.line : a.first < b.first;
                     });
    decoded->findings = qir::MatchReports(
        decoded->events, qir::CallerReports(run->decoder->Notes(), header), run->rate);
    Stand(*decoded);
    QMetaObject::invokeMethod(
        this,
        [this, decoded, read, generation] {
          if (generation != generation_) return;
          busy_ = false;
          if (read) emit Ready(decoded);
          else emit Failed();
          if (pendingIndex_) {
            const qir::TDebugIndex* index = pendingIndex_;
            pendingIndex_ = nullptr;
            Decode(*index, pendingRate_);
          }
        },
        Qt::QueuedConnection);
  });
}
