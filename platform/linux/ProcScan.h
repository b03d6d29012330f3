// The character devices the processes we can see hold open, from a look
// through /proc. Ports opened together (a list's boxes asked at once) share
// one look, as each walk of /proc costs milliseconds on a busy machine.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace qir::platform::procscan {

struct OpenNode {
  dev_t rdev = 0;  // the device
  dev_t dev = 0;   // the node's own file system and inode, for devpts
  ino_t ino = 0;
  pid_t pid = 0;
};

// The node a port resolves to, and what makes another node the same port.
// A device number names one device everywhere but on devpts: each devpts
// instance (a container's, a chroot's, one mounted over another) numbers
// its pseudo-terminals from 0, so /dev/pts/3 of two instances share
// st_rdev and are different terminals. There only the node itself (st_dev
// and st_ino) is the same terminal; elsewhere any node of the device
// number (a chroot's own /dev) reaches the same device.
struct PortNode {
  struct stat st {};
  bool pseudoTerminal = false;

  bool SameAs(const OpenNode& other) const {
    if (other.rdev != st.st_rdev) return false;
    return !pseudoTerminal || (other.dev == st.st_dev && other.ino == st.st_ino);
  }
};

// False, with errno set, when the node cannot be looked at.
bool StatNode(const std::string& path, PortNode& node);

// A process that holds the node open now, 0 for none (OpenCharNodes).
pid_t HolderOf(const PortNode& node);

// A fresh look; while a batch is open (BeginBatch), the batch's look, made
// at its first use. Processes we may not look into do not count.
std::shared_ptr<const std::vector<OpenNode>> OpenCharNodes();

// Batches nest; the look is dropped when the last one ends.
void BeginBatch();
void EndBatch();

}  // namespace qir::platform::procscan
