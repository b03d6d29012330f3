// A simulated box's ears in a prefix: the socket where the sound player
// sends the computer's sound (see qir/platform/linux/SoundInlet.h), and a thread
// that lets the box hear it on all its lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "BoxModel.h"

namespace qir::sim {

class BoxEars {
 public:
  // Listens at <prefix>/audio/<name>.sock.
  BoxEars(BoxModel& box, std::string prefix, std::string name);
  ~BoxEars();
  BoxEars(const BoxEars&) = delete;
  BoxEars& operator=(const BoxEars&) = delete;

  // False with `error` set when the socket cannot be made.
  bool Start(std::string& error);
  // Closes the socket and removes its file, unless a box of the same name
  // has bound that path since. Also done by destruction.
  void Stop();

 private:
  void Serve();
  std::string SocketPath() const { return folder_ + "/" + name_ + ".sock"; }

  BoxModel& box_;
  const std::string folder_, name_;
  int socket_ = -1;
  uint64_t boundInode_ = 0;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace qir::sim
