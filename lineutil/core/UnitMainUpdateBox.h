// One box's part of a run over several boxes, as RunUpdateMany and the
// station both run it: the one-box procedure on the box's own channel, its
// progress into the box's outcome, then the wait for the restarted box.
#pragma once

#include <functional>
#include <string>

#include "UnitMainLogic.h"
#include "UnitMainUpdateMany.h"

namespace qir {

class TUFile;

// Where a box's update reports to; called on the box's thread.
class IBoxRun {
 public:
  virtual ~IBoxRun() = default;
  virtual const TUFile& File() const = 0;
  // Changes the box's outcome and tells the run's listener.
  virtual void Update(const std::function<void(TBoxOutcome&)>& change) = 0;
  // The box is at its question (its state already Asking): the answer,
  // true for Yes.
  virtual bool Ask(const std::string& oldVersion) = 0;
  // The box ended without reaching its question.
  virtual void EndedBeforeQuestion() {}
  // Whether the box's No was the skip of a box with the file's version.
  virtual bool SkippedSame() = 0;
};

// Runs the box to its end state. awaitRestart may be empty.
void RunBoxUpdate(IBoxRun& run, const std::string& entry, const ChannelFactory& makeChannel,
                  const std::function<TRestartFound(const std::string& entry)>& awaitRestart);

}  // namespace qir
