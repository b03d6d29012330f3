// A file the memory cannot hold: the reader's allocation fails and the load
// ends with its own message instead of taking the program down. This program
// replaces the global allocator so that it can refuse large blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "UnitUFile.h"
#include "qir/test/TempDir.h"

namespace {

// Blocks larger than this are refused; 0 refuses none.
std::atomic<size_t> gLargestBlock{0};

void* Allocate(size_t size) {
  const size_t limit = gLargestBlock.load();
  if (limit != 0 && size > limit) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

class RefuseBlocksOver {
 public:
  explicit RefuseBlocksOver(size_t limit) { gLargestBlock = limit; }
  ~RefuseBlocksOver() { gLargestBlock = 0; }
};

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(LoadWithoutMemory, EndsAsTheLoadsError) {
  qir::test::TempDir dir;
  const std::string path = dir.Write("big.qiru", {});
  std::filesystem::resize_file(path, 64u << 20);  // sparse
  qir::TUFile f;
  bool result = true;
  {
    RefuseBlocksOver limit(16u << 20);
    EXPECT_NO_THROW(result = f.LoadFromFile(path));
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(f.GetErrorText(), "Cannot open file \"" + path + "\". " + std::strerror(ENOMEM));
  EXPECT_FALSE(f.IsLoaded());
  // With the memory back the same object loads again (and refuses the
  // zeros as a format error, having read them all).
  EXPECT_FALSE(f.LoadFromFile(path));
  EXPECT_EQ(f.GetErrorText(), "invalid file format!");
}

}  // namespace
