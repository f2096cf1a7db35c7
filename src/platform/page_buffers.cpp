#include "platform/page_buffers.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace nerro::platform {
namespace {

constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kPage = 4096;
constexpr int kCacheSlots = 8;

// The mapped size of a block of `bytes`: whole pages; from 2 MiB up, a
// tail of half a large page or more is rounded up to a whole large page
// (a 3 MiB picture takes two large-page faults instead of one and 256
// small ones), while a smaller tail stays in small pages, so a block a
// little over 4 MiB does not hold 6 MiB once touched.
size_t mappedSize(size_t bytes) {
  if (bytes >= kLargePage && bytes % kLargePage >= kLargePage / 2) return (bytes / kLargePage + 1) * kLargePage;
  return (bytes + kPage - 1) / kPage * kPage;
}

// Blocks of 2 MiB and more start on a large-page boundary, and their whole
// large pages are offered for large pages.
void* mapBlock(size_t size) {
  const size_t align = size >= kLargePage ? kLargePage : kPage;
  const size_t span = size + align - kPage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + align - 1) & ~(uintptr_t{align} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + span, used = aligned + size;
  if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
#ifdef MADV_HUGEPAGE
  if (size >= kLargePage) madvise(reinterpret_cast<void*>(aligned), size / kLargePage * kLargePage, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

struct Cache {
  std::mutex mutex;
  void* blocks[kCacheSlots] = {};
  size_t sizes[kCacheSlots] = {};
  size_t total = 0;
};
Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

void* acquirePages(size_t bytes, bool zeroed) {
  if (bytes < kPageBufferThreshold) return zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  const size_t size = mappedSize(bytes);
  if (size < bytes) return nullptr;  // wrapped
  void* reused = nullptr;
  {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    for (int i = 0; i < kCacheSlots; ++i)
      if (c.blocks[i] && c.sizes[i] == size) {
        reused = c.blocks[i];
        c.blocks[i] = nullptr;
        c.total -= size;
        break;
      }
  }
  if (reused) {
    if (zeroed) std::memset(reused, 0, bytes);
    return reused;
  }
  return mapBlock(size);  // fresh pages read as zero
}

void releasePages(void* block, size_t bytes) {
  if (!block) return;
  if (bytes < kPageBufferThreshold) {
    std::free(block);
    return;
  }
  const size_t size = mappedSize(bytes);
  {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.total + size <= kPageCacheLimit)
      for (int i = 0; i < kCacheSlots; ++i)
        if (!c.blocks[i]) {
          c.blocks[i] = block;
          c.sizes[i] = size;
          c.total += size;
          return;
        }
  }
  munmap(block, size);
}

void trimPageCache() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  for (int i = 0; i < kCacheSlots; ++i)
    if (c.blocks[i]) {
      munmap(c.blocks[i], c.sizes[i]);
      c.blocks[i] = nullptr;
      c.sizes[i] = 0;
    }
  c.total = 0;
}

size_t pageCacheBytes() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.total;
}

}  // namespace nerro::platform
