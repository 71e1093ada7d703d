#include "plataforma/memoria.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

uint64_t resident_bytes() {
  std::ifstream f("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// In a fresh process (the death-test child): with one heap, a new thread's allocation comes
// from the main heap, below the program break; without the cap it gets a heap of its own.
int thread_allocates_below_break(bool capped) {
  if (capped && !plataforma::limit_allocator_heaps(1)) return 2;
  void* p = nullptr;
  std::thread([&] { p = std::malloc(1000); }).join();
  const bool below = reinterpret_cast<uintptr_t>(p) < reinterpret_cast<uintptr_t>(sbrk(0));
  std::free(p);
  return below ? 0 : 1;
}

TEST(Allocator, CappedHeapsAreSharedByNewThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(thread_allocates_below_break(true)), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(thread_allocates_below_break(false)), testing::ExitedWithCode(1), "")
      << "without the cap a new thread gets a heap of its own";
}

TEST(Allocator, FreedMemoryBetweenLiveBlocksGoesBack) {
  // Blocks under the direct-from-the-system size, every other one freed: each hole lies
  // between blocks still in use, so neither the heap's top nor a merge can give it back;
  // only the return does (36 MiB of holes, whole pages inside each).
  constexpr size_t kBlock = 96 * 1024, kCount = 768;
  std::thread([&] {
    std::vector<char*> blocks;
    for (size_t i = 0; i < kCount; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
      std::memset(blocks.back(), 1, kBlock);
    }
    for (size_t i = 0; i < kCount; i += 2) std::free(blocks[i]);
    const uint64_t before = resident_bytes();
    EXPECT_TRUE(plataforma::return_free_memory());
    const uint64_t after = resident_bytes();
    EXPECT_GT(before, after + 16 * 1024 * 1024) << before << " -> " << after;
    for (size_t i = 1; i < kCount; i += 2) std::free(blocks[i]);
  }).join();
}

#endif

}  // namespace
