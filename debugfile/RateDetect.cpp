/*
 * Finds which candidate sample rate fits a debug file by decoding the file once with one decoder
 * per nonzero rate. TRateTrial hands each piece of the read to all its decoders and throws TEnough
 * to end the read early, which DetectSampleRate takes as a normal end. The decoders are then
 * finished, Offer counts what each one found, and Better ranks the offers.
 */
#include <algorithm>

#include "Findings.h"
#include "LineDecoders.h"
#include "UnitWorkPool.h"

namespace qir {

namespace {

// The candidates' receivers side by side over one read.
class TRateTrial : public TDebugFileVisitor {
 public:
  struct TEnough {};  // thrown out of the read once the answer is known

  TRateTrial(const std::vector<uint32_t>& rates, uint64_t most, const std::atomic<bool>* stop)
      : most_(most), stop_(stop) {
    for (uint32_t r : rates)
      if (r) decoders_.push_back(std::make_unique<TDebugDecoder>(r, &TWorkPool::Shared()));
  }
  void Header(const TDebugFileHeader& h) override {
    for (auto& d : decoders_) d->Header(h);
  }
  void Data(const uint8_t* bytes, size_t size) override {
    // Cuts the last piece so the decoders get exactly most_ bytes: with most_ 100000 and read_
    // 65536, a piece of 65536 shrinks to 34464. A most_ of 0 sets no limit.
    if (most_ && read_ + size > most_) size = static_cast<size_t>(most_ - read_);
    for (auto& d : decoders_) d->Data(bytes, size);
    read_ += size;
    if ((most_ && read_ >= most_) || (stop_ && stop_->load()) || Decided()) throw TEnough{};
  }

  TRateOffer Offer(size_t k) const {
    const TDebugDecoder& d = *decoders_[k];
    TRateOffer o;
    o.rate = d.Options().sampleRate;
    std::vector<TLineEvent> sound;
    for (const TLineEvent& e : d.Events()) {
      if (e.kind == TLineEventKind::DtmfDigit) ++o.digits;
      if (e.kind == TLineEventKind::FskMessage && e.checksumOk) ++o.messages;
    }
    const TFindings f = MatchReports(d.Events(), CallerReports(d.Notes(), d.FileHeader()), o.rate);
    for (const TReportMatch& m : f.matches)
      if (m.burst && f.bursts[*m.burst].number == f.reports[m.report].number) ++o.confirmed;
    return o;
  }
  size_t Count() const { return decoders_.size(); }
  void Finish() {
    for (auto& d : decoders_) d->Finish();
  }

 private:
  // One rate has a confirmed message and no other any message at all.
  bool Decided() const {
    // A rate with messages but no confirmed match counts among the others and keeps the read
    // going; a rate without messages counts nowhere, even with a confirmed match.
    size_t confirmed = 0, others = 0;
    for (size_t k = 0; k < decoders_.size(); ++k) {
      const TRateOffer o = Offer(k);
      if (o.confirmed && o.messages) ++confirmed;
      else if (o.messages) ++others;
    }
    return confirmed == 1 && others == 0;
  }
  std::vector<std::unique_ptr<TDebugDecoder>> decoders_;
  uint64_t most_, read_ = 0;
  const std::atomic<bool>* stop_;
};

// One confirmed match outweighs any number of messages, and one message any number of digits.
bool Better(const TRateOffer& a, const TRateOffer& b) {
  if (a.confirmed != b.confirmed) return a.confirmed > b.confirmed;
  if (a.messages != b.messages) return a.messages > b.messages;
  return a.digits > b.digits;
}

}  // namespace

TRateOffer DetectSampleRate(const std::string& path, const std::vector<uint32_t>& candidates,
                            uint64_t maxDataBytes, const std::atomic<bool>* stop) {
  TRateTrial trial(candidates, maxDataBytes, stop);
  try {
    ReadDebugFile(path, trial);
  } catch (const TRateTrial::TEnough&) {
  }
  trial.Finish();
  TRateOffer best;
  for (size_t k = 0; k < trial.Count(); ++k) {
    const TRateOffer o = trial.Offer(k);
    if (!o.confirmed && !o.messages && !o.digits) continue;
    // Better is strict, so on a tie the earlier candidate stays.
    if (!best.rate || Better(o, best)) best = o;
  }
  return best;
}

}  // namespace qir
