// A simulated box attached as a virtual COM port in a prefix: a
// pseudo-terminal whose slave plays the port. The box adds what Windows
// shows for a box on its USB-serial driver: the SERIALCOMM value, the USB
// enumeration key and the port link $PREFIX/dosdevices/comN.
//
// The port link does not name the slave: it names the box's own folder
// $PREFIX/pty/<pid>.<start>.<n>/ through a descriptor the box holds
// (/proc/<pid>/fd/<n>/tty), whose tty link names the slave. A box killed by
// a signal cannot remove its link, and the kernel hands its slave's number
// to the next pseudo-terminal made; but the descriptor dies with the
// process, so its link then opens nothing instead of that other terminal.
// RemoveLeftovers takes away what such a box left.
//
// The slave belongs to the program (which opens it exclusively); the box
// never opens it. It sees every open and close of the slave through inotify
// and the line rate through the master, which shares the slave's termios.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BoxModel.h"
#include "SteadyTime.h"

namespace qir::sim {

inline constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
inline constexpr char kUsbEnumKey[] = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6002";

class PtyBox {
 public:
  PtyBox(BoxModel& box, std::string prefix);
  ~PtyBox();
  PtyBox(const PtyBox&) = delete;
  PtyBox& operator=(const PtyBox&) = delete;

  // Makes the pty, adds the port (the box's configured port, or the lowest
  // free one from COM3 when that is empty) and starts serving. False with
  // `error` set when the port cannot be added.
  bool Start(std::string& error);
  // Removes the link and the SERIALCOMM value (the enumeration key stays,
  // as Windows keeps it) and closes the pty. Also done by destruction.
  void Stop();

  std::string Port() const;       // "COM5"
  std::string Entry() const;      // the device entry lineutil lists: "A1B2C3 [COM5]"
  std::string SlavePath() const;  // "/dev/pts/4"
  // What the port link names while the box runs: "/proc/812/fd/5/tty".
  std::string LinkTarget() const;

  // Removes the port links, SERIALCOMM values and folders of boxes in the
  // prefix whose processes have ended. Boxes that run are left alone.
  static void RemoveLeftovers(const std::string& prefix);

  // Returns once everything the program had written and every open and
  // close it had made before the call have reached the box, so a report
  // made afterwards is complete. False when the box stopped serving.
  bool Sync();

 private:
  void Serve();
  bool MakeFolder(std::string& error);
  bool OpenPty(std::string& error);
  void ClosePty();
  // A fresh pseudo-terminal in place of the one a program holds open.
  bool HangUp();
  bool Publish(std::string& error);  // link and SERIALCOMM value
  void Unpublish();

  BoxModel& box_;
  const std::string prefix_;
  int master_ = -1;
  int inotify_ = -1;
  int folderFd_ = -1;  // O_PATH; the link reaches the folder through it
  std::string folder_;
  std::string slave_;
  mutable std::mutex mutex_;
  std::string port_;
  std::string valueName_;  // "\Device\USBSER000"
  bool published_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> syncWanted_{0};
  std::atomic<uint64_t> syncDone_{0};
  std::thread worker_;
};

}  // namespace qir::sim
