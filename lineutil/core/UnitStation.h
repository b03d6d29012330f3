// The station: watches the device list, as the main window does, and
// updates each box that appears from one loaded file, each on a thread and
// a channel of its own, with the many-box update's per-box procedure, until
// it is stopped. For the console (qirtool station) and the bench window.
//
// A box is known by its instance id: the text of a serial entry before "["
// and the whole of a USB entry (DeviceEntry::instance), compared without
// regard to letter case. On Windows that is the USB device's instance id
// (its serial number when it has one, else an id Windows derives from the
// hub port), on Linux the USB serial number or, without one, the bus path.
// It stays the same when the box restarts after its update, so a box that
// leaves the list and comes back during its own update is the same box; so
// is one that does so within restartGraceMs of its end when no wait saw it
// back after the update (it was skipped or failed, which restarts a box
// too, or the wait found it not back, or there was none). A box whose
// update ended is updated again only once it has been seen away from the
// list after that end (its restart aside) and then comes back: plugged in
// afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Types.h"
#include "UnitMainLogic.h"
#include "UnitMainUpdateMany.h"

namespace qir {

namespace platform {
class IClock;
}

class TUFile;

struct TStationOptions {
  // The answer to each box's question: a station asks no one (true for Yes).
  bool answer = true;
  // A box that already reports the file's version is answered No and shown
  // as skipped, as in RunUpdateMany.
  bool skipSame = false;
  // Called from the boxes' threads, one call at a time: the box's number
  // (0, 1, ... in the order the updates started; a box plugged in afresh
  // gets a new one) and its outcome so far. The first call for a number is
  // its start (state Entering); the last, an end state.
  std::function<void(size_t box, const TBoxOutcome& outcome)> onEvent;
  // Optional: after a successful update, on the box's thread, waits for the
  // restarted box (see TRestartFound). `stopped` turns true at the second
  // stop; a wait should then end at once with what it found so far.
  std::function<TRestartFound(const std::string& entry, const std::function<bool()>& stopped)>
      awaitRestart;
  ChannelFactory makeChannel = CreateChannel;
  // The device list; TCDC::ListDevices when empty.
  std::function<TStrings()> listDevices;
  // The watch sleeps on this clock between lists; platform::Clock() when
  // null (a virtual clock lets a test run the watch without waiting).
  platform::IClock* clock = nullptr;
  uint32_t pollMs = 1000;  // between two lists, as the main window's timer
  uint32_t restartGraceMs = 15000;
  // Optional, on Run's thread: the watch has listed the devices (the tick's
  // number from 1), after it started the updates of the boxes that appeared.
  // Tests wait on it instead of on time.
  std::function<void(uint64_t tick)> onTick;
};

class TStation {
 public:
  // The file must outlive the station.
  TStation(const TUFile& file, TStationOptions options);
  // Stops twice and waits for every box's thread.
  ~TStation();
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  // Watches and updates until stopped, then waits until every running box
  // has ended; returns every box's outcome in the order they started.
  // Call once, on any thread.
  std::vector<TBoxOutcome> Run();

  // First call: no new update starts, the running ones go on to their end,
  // and Run returns after them. Second call: the running ones end now, as
  // the procedure ends when its box stops answering (their channels fail),
  // each with the procedure's own result text. Only an atomic counter is
  // touched, so it may be called from a signal or console control handler
  // and from any thread; Run notices within one pollMs.
  void Stop() { stops_.fetch_add(1); }
  // 0 while running, 1 after the first stop, 2 or more after the second.
  int Stops() const { return stops_.load(); }

  // Every box's outcome so far, in start order; safe from any thread.
  std::vector<TBoxOutcome> Outcomes() const;

 private:
  class TImpl;
  std::atomic<int> stops_{0};
  std::unique_ptr<TImpl> impl_;
};

}  // namespace qir
