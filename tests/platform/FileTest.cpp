// Reading a file the user picked: only a regular file is read, and the file
// that is read is the one that was checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qir/platform/File.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace qir::test {
namespace {

namespace pf = qir::platform;

// Runs `open` on a thread of its own, so an open or read that blocks shows
// as a failure instead of stopping the suite: after `ms` a writer that
// closes at once is let in through `fifo`, which ends a wait on it.
bool RunWithin(const std::function<void()>& open, const std::string& fifo, int ms) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    open();
    done = true;
  });
  bool alone = WaitFor([&] { return done.load(); }, ms);
  while (!done) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  reader.join();
  return alone;
}

bool ReadWithin(const std::string& path, uint64_t maxSize, const std::string& fifo, int ms,
                bool& result, std::vector<uint8_t>& out, std::string& reason) {
  return RunWithin([&] { result = pf::ReadRegularFile(path, maxSize, out, reason); }, fifo, ms);
}

std::string MakeFifo(const TempDir& d) {
  const std::string p = d / "pipe.qird";
  EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0) << std::strerror(errno);
  return p;
}

struct Row {
  const char* what;
  std::function<std::string(const TempDir&)> make;
  uint64_t maxSize;
  bool read;
  std::string content;  // what was read, or the reason it was not
};

TEST(ReadRegularFile, ReadsOnlyARegularFileItCanHold) {
  const auto regular = [](const TempDir& d) { return d.WriteText("f.qiru", "abcd"); };
  const Row rows[] = {
      {"regular file", regular, 4, true, "abcd"},
      {"empty file", [](const TempDir& d) { return d.WriteText("e.qiru", ""); }, 4, true, ""},
      {"larger than the limit", regular, 3, false, std::strerror(EFBIG)},
      {"missing", [](const TempDir& d) { return d / "absent"; }, 4, false, std::strerror(ENOENT)},
      {"folder", [](const TempDir& d) { return d.Path().string(); }, 4, false,
       std::strerror(EISDIR)},
      {"pipe without a writer", MakeFifo, 4, false, "Not a regular file"},
      {"character device", [](const TempDir&) { return std::string("/dev/zero"); }, 4, false,
       "Not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string path = row.make(dir);
    std::vector<uint8_t> out{9};
    std::string reason;
    bool result = !row.read;
    EXPECT_TRUE(ReadWithin(path, row.maxSize, path, 5000, result, out, reason)) << "blocked";
    EXPECT_EQ(result, row.read);
    EXPECT_EQ(row.read ? std::string(out.begin(), out.end()) : reason, row.content);
  }
}

// The same check for a file read as a stream: only a regular file opens,
// and a pipe never keeps the open waiting.
TEST(OpenRegularFile, OpensOnlyARegularFile) {
  const Row rows[] = {
      {"regular file", [](const TempDir& d) { return d.WriteText("f.qird", "abcd"); }, 0, true,
       "abcd"},
      {"missing", [](const TempDir& d) { return d / "absent"; }, 0, false, std::strerror(ENOENT)},
      {"folder", [](const TempDir& d) { return d.Path().string(); }, 0, false,
       std::strerror(EISDIR)},
      {"pipe without a writer", MakeFifo, 0, false, "Not a regular file"},
      {"character device", [](const TempDir&) { return std::string("/dev/zero"); }, 0, false,
       "Not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string path = row.make(dir);
    std::string reason;
    std::FILE* file = nullptr;
    EXPECT_TRUE(RunWithin([&] { file = pf::OpenRegularFile(path, reason); }, path, 5000))
        << "blocked";
    EXPECT_EQ(file != nullptr, row.read);
    if (!file) {
      EXPECT_EQ(reason, row.content);
      continue;
    }
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), row.content.size());
    EXPECT_EQ(std::string(text), row.content);
    std::fclose(file);
  }
}

// The path changes between a regular file and a pipe while it is read, as
// when another program replaces the file: whatever the open finds is what
// is judged, so no read waits for the pipe's writer.
TEST(ReadRegularFile, PathSwappedForAPipeNeverBlocks) {
  TempDir dir;
  const std::string path = dir / "f.qiru", file = dir.WriteText("file", "abcd"),
                    fifo = dir / "fifo", next = dir / "next";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  ASSERT_EQ(::link(file.c_str(), path.c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (bool pipe = true; !stop; pipe = !pipe) {
      ::unlink(next.c_str());
      if (::link((pipe ? fifo : file).c_str(), next.c_str()) == 0)
        ::rename(next.c_str(), path.c_str());
    }
  });
  int blocked = 0, reads = 0, refused = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end && blocked == 0) {
    std::vector<uint8_t> out;
    std::string reason;
    bool result = false;
    if (!ReadWithin(path, 4, fifo, 1000, result, out, reason)) ++blocked;
    else if (result) reads += std::string(out.begin(), out.end()) == "abcd";
    else refused += reason == "Not a regular file";
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(blocked, 0) << "a read waited for the pipe's writer";
  EXPECT_GT(reads + refused, 0);
}

}  // namespace
}  // namespace qir::test
