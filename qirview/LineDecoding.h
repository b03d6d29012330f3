// The line decoders run beside the window on a file's data once it is
// indexed, on spare cores of their own (never those the window's reads
// share), and again on what a followed capture adds. The events, the
// bursts the box's caller reports are matched to and the findings come back
// as an event on the window's thread.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <thread>

#include "Findings.h"
#include "LineDecoders.h"
#include "UnitDebugIndex.h"

namespace qir {
class TWorkPool;
}

// How a decoded event stands against the box's reports.
enum class TEventStanding {
  Unreported,  // no report came of it (a digit string the box need not report)
  Agrees,      // matched to a report with its number
  Finding,     // part of a finding: a report that differs, one missing, a bad checksum
};

struct TDecoded {
  uint32_t rate = 0;
  uint64_t dataBytes = 0;  // decoded so far
  std::vector<qir::TLineEvent> events;
  std::vector<TEventStanding> standing;  // per event
  std::vector<std::string> reportOf;     // per event: the number reported for its burst
  qir::TFindings findings;
};

class TLineDecoding : public QObject {
  Q_OBJECT

 public:
  explicit TLineDecoding(QObject* parent = nullptr);
  ~TLineDecoding() override;

  // Decodes what `index` holds at `rate`: at the rate decoded before, only
  // the data added since; at another, from the start. While a run is busy
  // the call is kept for when it ends (only the latest).
  void Decode(const qir::TDebugIndex& index, uint32_t rate);
  // Stops and forgets all: the next Decode starts from the data's start.
  void Reset();
  bool Busy() const { return busy_; }

 signals:
  void Ready(std::shared_ptr<const TDecoded> decoded);
  void Failed();

 private:
  struct TRun;
  void Join();

  std::unique_ptr<qir::TWorkPool> pool_;
  std::shared_ptr<TRun> run_;  // the decoder state, the worker's while busy
  std::thread worker_;
  std::atomic<bool> stop_{false};
  uint64_t generation_ = 0;
  bool busy_ = false;
  const qir::TDebugIndex* pendingIndex_ = nullptr;
  uint32_t pendingRate_ = 0;
};
