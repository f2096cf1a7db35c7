// Image-sized buffers taken straight from the system's pages. Large blocks
// are mapped on their own, aligned to 2 MiB and offered for large pages, so
// that the first touch of a fresh 4 MiB image costs a couple of page faults
// instead of a thousand. Freed blocks of the common sizes are kept in a small
// process-wide cache (at most kPageCacheLimit bytes) for the next image of
// the same size; trimPageCache() hands them back to the system. Small
// requests simply go to the C heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace nerro::platform {

// Blocks from this size up are mapped; below it they come from the heap.
inline constexpr size_t kPageBufferThreshold = size_t{256} << 10;
// Most bytes the cache keeps.
inline constexpr size_t kPageCacheLimit = size_t{48} << 20;

// `bytes` bytes (zero-filled when `zeroed`), or null when memory runs out.
void* acquirePages(size_t bytes, bool zeroed);
// Gives back a block of acquirePages(bytes, ...); null is ignored.
void releasePages(void* block, size_t bytes);
// Returns every cached block to the system.
void trimPageCache();
// Bytes held by the cache now (tests).
size_t pageCacheBytes();

struct PageDeleter {
  size_t bytes = 0;
  void operator()(uint8_t* block) const { releasePages(block, bytes); }
};
using PageBuffer = std::unique_ptr<uint8_t[], PageDeleter>;
// A buffer of `bytes` bytes, or an empty one when memory runs out.
inline PageBuffer makePageBuffer(size_t bytes, bool zeroed) {
  return PageBuffer(static_cast<uint8_t*>(acquirePages(bytes, zeroed)), PageDeleter{bytes});
}

// For containers: every block comes zero-filled, and elements made without
// a value are left as they are (zero), so sizing a container of bytes
// writes nothing.
template <class T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* block = acquirePages(n * sizeof(T), true);
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) { releasePages(block, n * sizeof(T)); }
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const PageAllocator<U>&) const {
    return true;
  }
};

}  // namespace nerro::platform
