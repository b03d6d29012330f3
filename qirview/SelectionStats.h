// A selection's statistics, worked out on a thread of their own so that a
// selection of hours never holds the window: a newer selection stops the one
// being worked out, and the result comes back as an event on the window's
// thread.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <thread>

#include "UnitDebugSpan.h"

class TSelectionStats : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~TSelectionStats() override;

  // Starts on `job`, stopping the one running.
  void Start(qir::TSpanAnalysis job);
  // Stops the one running; its result never comes.
  void Cancel();
  bool Busy() const { return busy_; }

 signals:
  void Ready(std::shared_ptr<const qir::TDebugAnalysis> analysis);
  void Failed();

 private:
  void Join();

  std::thread worker_;
  std::atomic<bool> stop_{false};
  uint64_t generation_ = 0;  // of the window's thread alone
  bool busy_ = false;
};
