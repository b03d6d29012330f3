// The address of a socket file under the prefix, also when its path is
// longer than a Unix socket address holds: the folder is then reached
// through /proc/self/fd.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace qir::platform {

class InletAddress {
 public:
  InletAddress() = default;
  ~InletAddress();
  InletAddress(InletAddress&& other) noexcept;
  InletAddress& operator=(InletAddress&&) = delete;
  InletAddress(const InletAddress&) = delete;

  // False when the path cannot be addressed (the folder cannot be opened).
  bool Set(const std::string& folder, const std::string& file);
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t Length() const { return sizeof addr_; }

 private:
  sockaddr_un addr_{};
  int folder_ = -1;  // held open while the address is in use
};

}  // namespace qir::platform
