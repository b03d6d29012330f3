// The simulated boxes' ears: Unix datagram sockets under the prefix.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "posix/InletAddress.h"
#include "qir/platform/Paths.h"
#include "qir/platform/SoundInlet.h"

namespace qir::platform {

InletAddress::~InletAddress() {
  if (folder_ >= 0) ::close(folder_);
}

InletAddress::InletAddress(InletAddress&& other) noexcept : addr_(other.addr_), folder_(other.folder_) {
  other.folder_ = -1;
}

bool InletAddress::Set(const std::string& folder, const std::string& file) {
  addr_ = {};
  addr_.sun_family = AF_UNIX;
  std::string path = folder + "/" + file;
  if (path.size() >= sizeof addr_.sun_path) {
    if (folder_ < 0) folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return false;
    path = "/proc/self/fd/" + std::to_string(folder_) + "/" + file;
    if (path.size() >= sizeof addr_.sun_path) return false;
  }
  std::memcpy(addr_.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string SoundInletFolder() { return QirPrefix() + "/" + kSoundInletSubfolder; }

int BindSoundInlet(const std::string& folder, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string file = name + ".sock";
  InletAddress address;
  if (ec || !address.Set(folder, file)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A box that ended without cleaning up left its socket file behind.
  std::filesystem::remove(folder + "/" + file, ec);
  if (::bind(fd, address.Get(), address.Length()) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qir::platform
