// A long-lived host: contexts made and disposed over and over, and textures
// loaded, drawn and cleared over and over, must not grow the heap. The heap
// in use is read at the middle and at the end of each run and must be the
// same: whatever the library keeps between calls is bounded.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "../support/host_bitmap.h"
#include "d3d9/software_adapter.h"
#include "nerroPolygon.h"
#include "platform/platform.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NERRO_SOAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NERRO_SOAK_ASAN 1
#endif
#ifdef NERRO_SOAK_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace nerro::api {
namespace {

using nerro::testing::HostBitmap;

// Bytes of heap in use now. Under AddressSanitizer malloc is the
// sanitizer's, so its own count is the one that moves.
size_t heapInUse() {
#ifdef NERRO_SOAK_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d9::resetAdapter();
    platform::setForegroundWindowAvailable(true);
    setWindowSize(32, 32);
  }
  void TearDown() override {
    dispose();
    EXPECT_EQ(d3d9::liveObjectCount(), 0u);
    d3d9::resetAdapter();
    setWindowSize(544, 416);
  }

  // Runs `cycles` cycles of `step` and returns the heap in use after the
  // first, the middle and the last cycle.
  template <class Step>
  static std::vector<size_t> soak(int cycles, Step step) {
    std::vector<size_t> heap;
    heap.reserve(3);  // the readings themselves must not move the figure
    for (int i = 1; i <= cycles; ++i) {
      if (!step(i)) {
        ADD_FAILURE() << "cycle " << i << " failed";
        return heap;
      }
      if (i == 1 || i == cycles / 2 || i == cycles) heap.push_back(heapInUse());
    }
    return heap;
  }
};

TEST_F(SoakTest, MakingAndDisposingContextsDoesNotGrowTheHeap) {
  constexpr int kCycles = 1000;
  const std::vector<size_t> heap = soak(kCycles, [](int) {
    const bool made = create() == 1;
    dispose();
    return made && d3d9::liveObjectCount() == 0;
  });
  ASSERT_EQ(heap.size(), 3u);
  std::printf("heap in use after cycle 1, %d and %d: %zu, %zu, %zu bytes\n", kCycles / 2, kCycles, heap[0], heap[1],
              heap[2]);
  EXPECT_EQ(heap[1], heap[2]) << "the heap grew between the middle and the end";
}

TEST_F(SoakTest, LoadingDrawingAndClearingDoesNotGrowTheHeap) {
  constexpr int kCycles = 10000;
  HostBitmap texture(8, 8), frame(32, 32);
  ASSERT_TRUE(texture.ok() && frame.ok());
  const float corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  const float uv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  const std::vector<size_t> heap = soak(kCycles, [&](int i) {
    texture.fill(0xFF000000u | static_cast<uint32_t>(i));
    // Names of a few lengths, so the texture list sees more than one.
    const char* name = i % 3 == 0 ? "t" : i % 3 == 1 ? "texture-with-a-longer-name" : "t2";
    bool ok = loadTexture(name, texture.handle(), 8, 8) == 1;
    const uint32_t id = makePolygon(1, corners);
    ok = ok && id != 0 && setupTextures(id, name, 0, uv) == 1;
    ok = ok && drawPaint(frame.handle(), 32, 32) == 0;
    ok = ok && frame.at(16, 16) == (0xFF000000u | static_cast<uint32_t>(i & 0xFFFFFF));
    ok = ok && clearPolygons() == 1 && clearTextures() == 1;
    return ok;
  });
  ASSERT_EQ(heap.size(), 3u);
  std::printf("heap in use after cycle 1, %d and %d: %zu, %zu, %zu bytes\n", kCycles / 2, kCycles, heap[0], heap[1],
              heap[2]);
  EXPECT_EQ(heap[1], heap[2]) << "the heap grew between the middle and the end";
}

}  // namespace
}  // namespace nerro::api
