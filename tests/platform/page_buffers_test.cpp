#include "platform/page_buffers.h"

#include <gtest/gtest.h>

#include <cstring>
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
