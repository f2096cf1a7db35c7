// libFuzzer target: a sequence of export calls decoded from the input, the
// way a careless or hostile host might make them: sizes of every sign,
// NaN and infinite values, unknown and stale ids, null pointers, names of
// every length (the 259/260 limit included), bitmaps reached through the
// 32-bit handle chain into memory that is writable, read-only or not there,
// slots out of range, device losses and dispose at any point.
//
// Host memory below 4 GiB is one arena the target owns: a page of chain
// records, 64 writable pixel pages, 4 read-only pages and an inaccessible
// page; nothing else of this process is mapped below 4 GiB but the
// sanitizer's shadow memory. Handles either name a chain built in the arena
// or are raw numbers; a call is made only when the chain the library would
// follow keeps out of the shadow (which instrumented code cannot read), so
// every chain ends in the arena or in unmapped memory.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "d3d9/software_adapter.h"
#include "nerroPolygon.h"
#include "platform/platform.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kPixelPages = 64, kReadOnlyPages = 4;
constexpr size_t kArenaPages = 1 + kPixelPages + kReadOnlyPages + 1;
constexpr size_t kChainSlots = 16;  // records of 256 bytes in the first page

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_exports: %s\n", what);
  std::abort();
}

class Arena {
 public:
  Arena() {
    void* p =
        mmap(nullptr, kArenaPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    check(p != MAP_FAILED, "no memory below 4 GiB");
    base_ = static_cast<uint8_t*>(p);
    check(mprotect(base_ + (1 + kPixelPages + kReadOnlyPages) * kPage, kPage, PROT_NONE) == 0, "mprotect");
    protectReadOnly();
  }
  uint32_t address(size_t offset) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_)) + offset; }
  bool contains(uint64_t address, uint64_t length) const {
    return address >= this->address(0) && address + length <= this->address(kArenaPages * kPage);
  }

  // Clears the arena for a new input: zero chain page and pixel pages, the
  // read-only pages filled with a pattern.
  void reset() {
    std::memset(base_, 0, (1 + kPixelPages) * kPage);
    mprotect(base_ + readOnlyOffset(), kReadOnlyPages * kPage, PROT_READ | PROT_WRITE);
    std::memset(base_ + readOnlyOffset(), 0x5A, kReadOnlyPages * kPage);
    protectReadOnly();
  }

  // Builds chain record `slot` leading to arena offset `pixels`; the
  // handle that reaches it.
  uint32_t buildChain(size_t slot, size_t pixels) {
    const size_t record = (slot % kChainSlots) * 256;
    store(record, address(record + 64 - 8));         // at 2h + 16: P1
    store(record + 64, address(record + 128 - 16));  // at P1 + 8: P2
    store(record + 128, address(pixels));            // at P2 + 16: the pixels
    return (address(record) - 16u) / 2u;
  }
  void fillPixels(size_t offset, size_t length, uint8_t seed) {
    offset = kPage + offset % (kPixelPages * kPage);
    length = std::min(length, (1 + kPixelPages) * kPage - offset);
    for (size_t i = 0; i < length; ++i) base_[offset + i] = static_cast<uint8_t>(seed + i * 13);
  }

  // Whether the library may be let follow handle h to `pixelBytes` bytes:
  // the chain is computed the library's way (32-bit arithmetic) and must
  // keep away from the sanitizer's shadow memory, which lies below 4 GiB in
  // an instrumented process and which instrumented code cannot read. The
  // arena is the only other memory mapped there, so a word outside it ends
  // the chain (unmapped), and so does the inaccessible page.
  bool mayFollow(uint32_t handle, uint64_t pixelBytes) const {
    uint32_t at = 2u * handle + 16u;
    for (uint32_t step : {8u, 16u}) {
      if (inShadow(at, 4)) return false;
      if (!readable(at)) return true;
      uint32_t value;
      std::memcpy(&value, base_ + (at - address(0)), 4);
      at = value + step;
    }
    if (inShadow(at, 4)) return false;
    if (!readable(at)) return true;
    uint32_t pixels;
    std::memcpy(&pixels, base_ + (at - address(0)), 4);
    return !inShadow(pixels, pixelBytes == 0 ? 1 : pixelBytes);
  }

  static size_t readOnlyOffset() { return (1 + kPixelPages) * kPage; }

 private:
  bool readable(uint64_t at) const {
    return contains(at, 4) && at + 4 <= address(readOnlyOffset() + kReadOnlyPages * kPage);
  }
  static bool inShadow(uint64_t at, uint64_t length) {
    constexpr uint64_t kShadowStart = 0x7fff8000u, kShadowEnd = uint64_t{1} << 32;
    return at < kShadowEnd && at + length > kShadowStart;
  }

  void protectReadOnly() { mprotect(base_ + readOnlyOffset(), kReadOnlyPages * kPage, PROT_READ); }
  void store(size_t offset, uint32_t value) { std::memcpy(base_ + offset, &value, 4); }
  uint8_t* base_ = nullptr;
};

Arena& arena() {
  static Arena a;
  return a;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{byte()} << (8 * i);
    return v;
  }
  // The next n bytes (fewer at the end of the input).
  const uint8_t* take(size_t n, size_t* got) {
    *got = std::min(n, size_ - std::min(pos_, size_));
    const uint8_t* at = data_ + std::min(pos_, size_);
    pos_ += *got;
    return at;
  }

  // A size: mostly small, sometimes one of the edges.
  int32_t extent() {
    static constexpr int32_t kEdges[] = {0,
                                         -1,
                                         -7,
                                         std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max(),
                                         8193,
                                         8192,
                                         65536,
                                         0x40000000,
                                         0x10000,
                                         3,
                                         4096,
                                         2048,
                                         1,
                                         2,
                                         127};
    const uint8_t b = byte();
    return b < 0xF0 ? 1 + b % 96 : kEdges[b - 0xF0];
  }
  float value() {
    static const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                     -std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     0.0f,
                                     -0.0f,
                                     1e38f,
                                     -1e38f,
                                     std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<float>::max(),
                                     1.0f,
                                     -1.0f,
                                     0.5f,
                                     100.0f,
                                     1e-30f,
                                     2.0f};
    const uint8_t b = byte();
    if (b < 0x80) return kSpecial[b % 16];
    if (b < 0xC0) return static_cast<float>(static_cast<int8_t>(byte())) / 16.0f;
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // Eight values, or null.
  const float* values(float (&out)[8]) {
    if ((byte() & 0x0F) == 0) return nullptr;
    for (float& f : out) f = value();
    return out;
  }
  // A name of any length up to 300 (259 and 260 among the likely ones), or null.
  const char* name(std::vector<char>& out) {
    static constexpr size_t kLengths[] = {0, 1, 2, 258, 259, 260, 261, 300};
    const uint8_t b = byte();
    if (b == 0xFF) return nullptr;
    const size_t length = b >= 0xF0 ? kLengths[b & 7] : b % 4;
    out.assign(length + 1, '\0');
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>('a' + (i * 7 + b) % 26);
    if (length > 0 && (b & 0x40)) out[length - 1] = static_cast<char>(0x80 | byte());
    return out.data();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A tiny 2 x 2 32-bit BMP for loadTextureImage, besides raw input bytes.
std::vector<uint8_t> smallBmp(uint8_t seed) {
  std::vector<uint8_t> f(54 + 16, 0);
  const auto put = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  f[0] = 'B';
  f[1] = 'M';
  put(2, static_cast<uint32_t>(f.size()));
  put(10, 54);
  put(14, 40);
  put(18, 2);
  put(22, 2);
  f[26] = 1;
  f[28] = 32;
  for (size_t i = 54; i < f.size(); ++i) f[i] = static_cast<uint8_t>(seed * i);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Arena& host = arena();
  host.reset();
  nerro::d3d9::resetAdapter();
  nerro::platform::setForegroundWindowAvailable(true);
  setWindowSize(32, 24);

  Input in(data, size);
  uint32_t lastId = 0;
  uint32_t handles[4] = {host.buildChain(0, kPage), host.buildChain(1, kPage * 8), 0, 0};
  std::vector<char> nameA, nameB;
  std::vector<uint32_t> pixels;
  float va[8], vb[8];

  const auto id = [&]() -> uint32_t {
    const uint8_t b = in.byte();
    if (b < 0xF0) return b % 8;
    switch (b & 3) {
      case 0: return lastId;
      case 1: return lastId + 1;
      case 2: return 0xFFFFFFFFu;
      default: return in.u32();
    }
  };
  const auto handle = [&]() -> uint32_t {
    const uint8_t b = in.byte();
    return b < 0xC0 ? handles[b % 4] : in.u32();
  };
  // Both sizes. A bitmap the library may accept (positive sizes whose
  // 32-bit file image fits) is kept to at most 2^20 pixels, since the
  // pixels-pointer exports are given that many; larger ones are refused
  // before any pixel is read.
  const auto extents = [&](int32_t* w, int32_t* h) {
    *w = in.extent();
    *h = in.extent();
    if (*w > 0 && *h > 0 && int64_t{*w} * *h > (1 << 20) && uint64_t(*w) * uint64_t(*h) * 4 + 54 <= 0xFFFFFFFFull) {
      *w = 1 + *w % 1024;
      *h = 1 + *h % 1024;
    }
  };
  const auto accepted = [](int32_t w, int32_t h) {
    return w > 0 && h > 0 && uint64_t(w) * uint64_t(h) * 4 + 54 <= 0xFFFFFFFFull;
  };

  for (int op = 0; op < 64 && !in.empty(); ++op) {
    int32_t w = 0, h = 0;
    switch (in.byte() % 20) {
      case 0: (void)create(); break;
      case 1: dispose(); break;
      case 2:
        extents(&w, &h);
        setWindowSize(w, h);
        break;
      case 3: {
        const char* n = in.name(nameA);
        const uint32_t hd = handle();
        extents(&w, &h);
        if (host.mayFollow(hd, accepted(w, h) ? uint64_t(w) * h * 4 : 0)) (void)loadTexture(n, hd, w, h);
        break;
      }
      case 4: (void)clearTextures(); break;
      case 5: {
        const int32_t quad = static_cast<int32_t>(in.byte()) - 2;
        const uint32_t made = makePolygon(quad, in.values(va));
        if (made != 0) lastId = made;
        break;
      }
      case 6: (void)disposePolygon(id()); break;
      case 7: (void)clearPolygons(); break;
      case 8: {
        const uint32_t i = id();
        const char* n = in.name(nameB);
        static constexpr uint32_t kSlots[] = {0, 1, 2, 0xFFFFFFFFu, 0x80000000u, 0, 1, 0};
        const uint32_t slot = kSlots[in.byte() & 7];
        (void)setupTextures(i, n, slot, in.values(vb));
        break;
      }
      case 9: {
        const uint32_t i = id();
        (void)setupTranslate(i, in.values(va), static_cast<int32_t>(in.byte()));
        break;
      }
      case 10: {
        const uint32_t i = id();
        (void)setupScale(i, in.values(va), 0);
        break;
      }
      case 11: {
        const uint32_t i = id();
        (void)setupRotX(i, in.values(va), 0);
        break;
      }
      case 12: {
        const uint32_t i = id();
        (void)setupRotY(i, in.values(va), 0);
        break;
      }
      case 13: {
        const uint32_t i = id();
        (void)setupRotZ(i, in.values(va), 0);
        break;
      }
      case 14: {
        const uint32_t hd = handle();
        extents(&w, &h);
        if (host.mayFollow(hd, accepted(w, h) ? uint64_t(w) * h * 4 : 0)) {
          const int32_t hr = drawPaint(hd, w, h);
          check(hr == 0 || hr == static_cast<int32_t>(0x80004005u) || hr == static_cast<int32_t>(0x8007000Eu),
                "drawPaint returned a value outside its contract");
        }
        break;
      }
      case 15: {
        const char* n = in.name(nameA);
        extents(&w, &h);
        const bool null = (in.byte() & 7) == 0;
        if (accepted(w, h)) pixels.assign(static_cast<size_t>(w) * h, 0xFF00FF00u + static_cast<uint32_t>(op));
        else pixels.assign(1, 0);
        (void)loadTexturePixels(n, null ? nullptr : pixels.data(), w, h);
        break;
      }
      case 16: {
        const char* n = in.name(nameA);
        const uint8_t b = in.byte();
        if (b & 1) {
          const std::vector<uint8_t> bmp = smallBmp(b);
          (void)loadTextureImage(n, bmp.data(), static_cast<uint32_t>(bmp.size()));
        } else {
          size_t got = 0;
          const uint8_t* bytes = in.take(b >> 1, &got);
          (void)loadTextureImage(n, got == 0 && (b & 2) ? nullptr : bytes, static_cast<uint32_t>(got));
        }
        break;
      }
      case 17: {
        extents(&w, &h);
        const bool null = (in.byte() & 7) == 0;
        if (accepted(w, h)) pixels.assign(static_cast<size_t>(w) * h, 0);
        else pixels.assign(1, 0);
        const int32_t hr = drawPaintPixels(null ? nullptr : pixels.data(), w, h);
        check(hr == 0 || hr == static_cast<int32_t>(0x80004005u) || hr == static_cast<int32_t>(0x8007000Eu),
              "drawPaintPixels returned a value outside its contract");
        break;
      }
      case 18: {
        // A bitmap chain to pixels anywhere in the arena's pixel pages, the
        // read-only pages or the inaccessible page.
        const uint8_t slot = in.byte();
        const uint32_t pageAndOffset = in.u32();
        const size_t offset = kPage + pageAndOffset % ((kArenaPages - 1) * kPage);
        handles[2 + (slot & 1)] = host.buildChain(2 + (slot >> 1) % (kChainSlots - 2), offset);
        host.fillPixels(offset - kPage, 4 * (1 + in.byte()) * 16, slot);
        break;
      }
      default: {
        const uint8_t b = in.byte();
        if (b & 1) nerro::d3d9::loseDevice(1 + (b >> 1) % 3);
        else nerro::platform::setForegroundWindowAvailable((b & 2) != 0);
        break;
      }
    }
  }
  dispose();
  check(nerro::d3d9::liveObjectCount() == 0, "adapter objects left after dispose");
  nerro::d3d9::resetAdapter();
  nerro::platform::setForegroundWindowAvailable(true);
  setWindowSize(544, 416);
  return 0;
}
