#include "platform/page_buffers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace nerro::platform {
namespace {

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

class PageBuffers : public ::testing::Test {
 protected:
  void SetUp() override { trimPageCache(); }
  void TearDown() override { trimPageCache(); }
};

TEST_F(PageBuffers, ZeroedBlocksOfEverySizeEvenWhenReused) {
  for (size_t bytes : {size_t{1}, size_t{4096}, kPageBufferThreshold - 1, kPageBufferThreshold, size_t{3} << 20,
                       (size_t{4} << 20) + 54}) {
    for (int round = 0; round < 2; ++round) {  // the second round reuses the first block
      uint8_t* p = static_cast<uint8_t*>(acquirePages(bytes, true));
      ASSERT_NE(p, nullptr) << bytes;
      EXPECT_TRUE(allZero(p, bytes)) << bytes << " round " << round;
      std::memset(p, 0xA5, bytes);  // dirty it for the next round
      releasePages(p, bytes);
    }
  }
}

TEST_F(PageBuffers, LargeBlocksAreKeptForTheSameSizeWithinTheLimitAndTrimmed) {
  const size_t image = (size_t{4} << 20) + 54;  // a 1024 x 1024 bitmap file
  void* first = acquirePages(image, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % (size_t{2} << 20), 0u);  // large-page aligned
  releasePages(first, image);
  EXPECT_GT(pageCacheBytes(), image);
  void* again = acquirePages(image, false);
  EXPECT_EQ(again, first);  // the kept block
  EXPECT_EQ(pageCacheBytes(), 0u);
  releasePages(again, image);

  // Never more than the limit, however many blocks come back.
  std::vector<void*> blocks;
  for (int i = 0; i < 20; ++i) blocks.push_back(acquirePages(size_t{8} << 20, false));
  for (void* b : blocks) releasePages(b, size_t{8} << 20);
  EXPECT_LE(pageCacheBytes(), kPageCacheLimit);
  trimPageCache();
  EXPECT_EQ(pageCacheBytes(), 0u);

  // Small blocks go to the heap and are never cached.
  releasePages(acquirePages(100, false), 100);
  EXPECT_EQ(pageCacheBytes(), 0u);
}

// The kernel's "THPeligible" flag of the mapping holding `address`: 1 when
// its pages may be large pages; -1 when it cannot be read.
int largePageEligible(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2 && line.find(':') > line.find('-')) {
      inside = at >= begin && at < end;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return std::atoi(line.c_str() + 12);
    }
  }
  return -1;
}

TEST_F(PageBuffers, TailsOfHalfALargePageOrMoreAreLargePagesToo) {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(mode, modes);
  if (modes.empty() || modes.find("[never]") != std::string::npos) GTEST_SKIP() << "no large pages here";
  const size_t mib = size_t{1} << 20;
  struct Case {
    size_t bytes;
    bool tailEligible;
  } cases[] = {
      {3 * mib, true},        // a 1 MiB tail: one more large page
      {4 * mib + 54, false},  // 54 bytes: a small page, not 2 MiB
      {2 * mib + mib / 4, false},
      {5 * mib + mib / 2, true},
  };
  for (const Case& c : cases) {
    uint8_t* p = static_cast<uint8_t*>(acquirePages(c.bytes, false));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(largePageEligible(p), 1) << c.bytes;
    EXPECT_EQ(largePageEligible(p + c.bytes - 1), c.tailEligible ? 1 : 0) << c.bytes;
    releasePages(p, c.bytes);
    trimPageCache();
  }
}

TEST_F(PageBuffers, ContainersSizeWithoutWritingAndReadZero) {
  std::vector<uint8_t, PageAllocator<uint8_t>> v;
  v.resize(size_t{5} << 20);
  EXPECT_TRUE(allZero(v.data(), v.size()));
  v.assign(v.size(), 7);
  decltype(v)().swap(v);  // gives the block back
  std::vector<uint8_t, PageAllocator<uint8_t>> w;
  w.resize(size_t{5} << 20);  // may reuse v's block: still zero
  EXPECT_TRUE(allZero(w.data(), w.size()));
  PageBuffer b = makePageBuffer(size_t{1} << 20, true);
  ASSERT_TRUE(b);
  EXPECT_TRUE(allZero(b.get(), size_t{1} << 20));
}

}  // namespace
}  // namespace nerro::platform
