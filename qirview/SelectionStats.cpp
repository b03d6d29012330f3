#include "SelectionStats.h"

#include <QMetaObject>

TSelectionStats::~TSelectionStats() { Join(); }

void TSelectionStats::Join() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  stop_ = false;
}

void TSelectionStats::Cancel() {
  ++generation_;
  busy_ = false;
  Join();
}

void TSelectionStats::Start(qir::TSpanAnalysis job) {
  Cancel();
  busy_ = true;
  worker_ = std::thread([this, job = std::move(job), generation = generation_] {
    auto analysis = std::make_shared<qir::TDebugAnalysis>();
    const bool read = job.Run(*analysis, &stop_);
    if (stop_) return;
    // A result of a selection since replaced is dropped here, on the
    // window's thread, where the generation is kept.
    QMetaObject::invokeMethod(
        this,
        [this, analysis, read, generation] {
          if (generation != generation_) return;
          busy_ = false;
          if (read) emit Ready(analysis);
          else emit Failed();
        },
        Qt::QueuedConnection);
  });
}
