#include "pixel/block_codec.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace nerro::pixel {
namespace {

inline float roundTo(float x, float scale, float step) {
  return static_cast<float>(_mm_cvtt_ss2si(_mm_set_ss(x * scale + 0.5f))) * step;
}

// Colour rounded to what a block can hold: 5:6:5 colour, alpha at `alphaScale`.
inline D3DCOLORVALUE roundToBlock(const D3DCOLORVALUE& c, float alphaScale, float alphaStep) {
  return {roundTo(c.r, 31.0f, 1.0f / 31.0f), roundTo(c.g, 63.0f, 1.0f / 63.0f), roundTo(c.b, 31.0f, 1.0f / 31.0f),
          roundTo(c.a, alphaScale, alphaStep)};
}

// A texel row of a row of blocks holds column c at 16 (c / 4) + c % 4: four
// texels of one block in a row, then the next block. The two copies between
// such a row and a plain row of `count` texels from column `first` move the
// whole runs of four at once: the columns up to the first block boundary,
// then a block at a time, then what is left.
void toBlockRow(D3DCOLORVALUE* blocks, uint32_t first, const D3DCOLORVALUE* src, uint32_t count) {
  uint32_t n = 0, c = first;
  for (; n < count && (c & 3) != 0; ++n, ++c) blocks[16 * size_t{c / 4} + (c & 3)] = src[n];
  for (; count - n >= 4; n += 4, c += 4)
    std::memcpy(static_cast<void*>(blocks + 4 * size_t{c}), src + n, 4 * sizeof(D3DCOLORVALUE));
  for (; n < count; ++n, ++c) blocks[16 * size_t{c / 4} + (c & 3)] = src[n];
}
void fromBlockRow(D3DCOLORVALUE* dst, const D3DCOLORVALUE* blocks, uint32_t first, uint32_t count) {
  uint32_t n = 0, c = first;
  for (; n < count && (c & 3) != 0; ++n, ++c) dst[n] = blocks[16 * size_t{c / 4} + (c & 3)];
  for (; count - n >= 4; n += 4, c += 4)
    std::memcpy(static_cast<void*>(dst + n), blocks + 4 * size_t{c}, 4 * sizeof(D3DCOLORVALUE));
  for (; n < count; ++n, ++c) dst[n] = blocks[16 * size_t{c / 4} + (c & 3)];
}

// Replication sources of the columns (rows) of a block that lie outside the
// surface: a block cut to 1, 2 or 3 texels repeats them as 0000, 0101, 0121.
constexpr int kReplicate[4] = {0, 0, 0, 1};

// Below this many blocks a codec compresses on the caller's thread: starting
// a helper would cost more than it saves.
constexpr size_t kQueueMinBlocks = 256;

}  // namespace

// Rows of blocks waiting to be compressed, each holding the buffer of
// texels the codec gathered it in (the codec goes on with a spare buffer of
// the queue's), and the helper threads that compress them. Rows are taken a
// few blocks at a time, so that the caller, which compresses too when the
// queue is long and while it waits for the last rows, never waits for more
// than the few blocks a helper holds.
class BlockEncodeQueue {
 public:
  BlockEncodeQueue(const BlockCodec& codec, unsigned helpers)
      : codec_(codec), texelCount_(size_t{codec.blocksAcross} * 16), limit_(2 * size_t{helpers} + 2) {
    try {
      for (unsigned i = 0; i < helpers; ++i) workers_.emplace_back([this] { run(); });
    } catch (...) {
      // Fewer helpers, or none: the caller compresses what is left.
    }
  }
  ~BlockEncodeQueue() {
    finish();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }
  uint32_t helpers() const { return static_cast<uint32_t>(workers_.size()); }
  BlockEncodeQueue(const BlockEncodeQueue&) = delete;
  BlockEncodeQueue& operator=(const BlockEncodeQueue&) = delete;

  // Queues the row of blocks gathered in `texels`, which receives a spare
  // buffer of the same size in exchange (contents undefined); false, with
  // `texels` untouched, when no spare could be allocated (the caller then
  // compresses the row itself).
  bool push(uint32_t top, uint32_t z, std::unique_ptr<D3DCOLORVALUE[]>& texels, bool dither) {
    std::unique_lock<std::mutex> lock(mutex_);
    Job* job = nullptr;
    if (!spare_.empty()) {
      job = spare_.back();
      spare_.pop_back();
    } else {
      lock.unlock();
      auto made = std::unique_ptr<Job>(new (std::nothrow) Job);
      if (made) made->texels.reset(new (std::nothrow) D3DCOLORVALUE[texelCount_]());
      if (!made || !made->texels) return false;
      lock.lock();
      try {
        owned_.push_back(std::move(made));
        spare_.reserve(owned_.size());
      } catch (...) {
        return false;
      }
      job = owned_.back().get();
    }
    std::swap(job->texels, texels);
    job->top = top, job->z = z, job->dither = dither;
    job->next = job->done = 0;
    jobs_.push_back(job);
    ++outstanding_;
    const bool help = workers_.empty() || jobs_.size() > limit_;
    // Helpers are woken for two rows or more: a wake for every row would
    // cost about as much as the row.
    const bool wake = jobs_.size() >= 2;
    lock.unlock();
    if (wake) wake_.notify_all();
    // A long queue means the helpers lag behind: take a share here.
    if (help) {
      lock.lock();
      while (jobs_.size() > limit_ / 2 && work(lock)) {
      }
    }
    return true;
  }

  // Returns when every queued row is written.
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (work(lock)) {
    }
    done_.wait(lock, [this] { return outstanding_ == 0; });
  }

 private:
  static constexpr uint32_t kChunk = 16;  // blocks taken at a time

  struct Job {
    uint32_t top = 0, z = 0;
    bool dither = false;
    uint32_t next = 0;  // first block not yet taken
    uint32_t done = 0;  // blocks written
    std::unique_ptr<D3DCOLORVALUE[]> texels;
  };

  // Takes and compresses the next few blocks of the oldest row (the lock
  // is held on entry and on return); false when no block is waiting.
  bool work(std::unique_lock<std::mutex>& lock) {
    if (jobs_.empty()) return false;
    Job* job = jobs_.front();
    const uint32_t first = job->next, last = std::min(first + kChunk, codec_.blocksAcross);
    job->next = last;
    if (last == codec_.blocksAcross) jobs_.pop_front();
    lock.unlock();
    codec_.EncodeBlocks(job->top, job->z, job->texels.get(), job->dither, first, last);
    lock.lock();
    job->done += last - first;
    if (job->done == codec_.blocksAcross) {
      spare_.push_back(job);  // room reserved when the job was made
      if (--outstanding_ == 0) done_.notify_all();
    }
    return true;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      while (work(lock)) {
      }
    }
  }

  const BlockCodec& codec_;
  const size_t texelCount_;
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job*> jobs_;
  std::vector<std::unique_ptr<Job>> owned_;
  std::vector<Job*> spare_;
  size_t outstanding_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

BlockCodec::BlockCodec(const PixelRegion& region)
    : PixelCodec(region, 0, RangeUnsigned),
      bounds(region.bounds),
      ditherFlag(region.orderedDither != 0),
      encodeThreads(region.encodeThreads) {
  BlockFormatRoutines routines{};
  if (!FindBlockFormatRoutines(format, &routines)) routines = {DecodeDxt1Block, EncodeDxt1Block, 8};
  bytesPerBlock = routines.bytesPerBlock;
  decodeBlock = routines.decode;
  encodeBlock = routines.encode;
  alphaScale = format == D3DFMT_DXT2 || format == D3DFMT_DXT3 ? 15.0f : 255.0f;
  alphaStep = 1.0f / alphaScale;
  alignedLeft = box.Left & ~3u;
  alignedTop = box.Top & ~3u;
  alignedRight = (box.Right + 3) & ~3u;
  alignedBottom = (box.Bottom + 3) & ~3u;
  alignedFront = box.Front;
  alignedBack = box.Back;
  blocksAcross = width ? (alignedRight - alignedLeft) / 4 : 0;
  blockRows = height ? (alignedBottom - alignedTop) / 4 : 0;
  slices = depth;
}

BlockCodec::~BlockCodec() { FinishQueued(); }

void BlockCodec::FinishQueued() {
  if (queue) queue->finish();
}

const uint8_t* BlockCodec::BlockAddress(uint32_t x, uint32_t y, uint32_t z) const {
  return pixels + size_t{y / 4} * rowPitch + size_t{x / 4} * bytesPerBlock + size_t{z} * slicePitch;
}

void BlockCodec::DecodeBlockRow(uint32_t top, uint32_t z, D3DCOLORVALUE* dst) const {
  const uint8_t* p = BlockAddress(alignedLeft, top, z);
  for (uint32_t j = 0; j < blocksAcross; ++j, p += bytesPerBlock) decodeBlock(dst + 16 * j, p);
}

HRESULT BlockCodec::DecodeRow(uint32_t y, uint32_t z, D3DCOLORVALUE* out) {
  if (y >= height || z >= depth) return D3DERR_INVALIDCALL;
  FinishQueued();
  const uint32_t Y = y + box.Top, Z = z + box.Front;
  if (!decodeCache) {
    decodeCache.reset(new (std::nothrow) D3DCOLORVALUE[size_t{blocksAcross} * 16]);
    if (!decodeCache) return S_OK;
  }
  const uint32_t top = Y & ~3u;
  if (top != cachedBlockRow || Z != cachedSlice) {
    cachedBlockRow = top;
    cachedSlice = Z;
    DecodeBlockRow(top, Z, decodeCache.get());
  }
  const D3DCOLORVALUE* row = decodeCache.get() + 4 * (Y & 3);
  fromBlockRow(out, row, box.Left - alignedLeft, width);

  if (colorKey != 0) {
    // Texels are compared with the key at the block's own precision.
    for (uint32_t n = 0; n < width; ++n) {
      const D3DCOLORVALUE q = roundToBlock(out[n], alphaScale, alphaStep);
      if (q.r == colorKeyValue.r && q.g == colorKeyValue.g && q.b == colorKeyValue.b && q.a == colorKeyValue.a)
        out[n] = {0.0f, 0.0f, 0.0f, 0.0f};
    }
  }
  if (gamma) GammaDecodeRow(out);
  return S_OK;
}

void BlockCodec::DecodeBlockRowAt(uint32_t top, uint32_t z, D3DCOLORVALUE* dst) {
  FinishQueued();
  DecodeBlockRow(top, z, dst);
}

void BlockCodec::EncodeBlockRowAt(uint32_t top, uint32_t z, D3DCOLORVALUE* texels) {
  // A row queued earlier may be the same one: it lands first.
  FinishQueued();
  EncodeBlocks(top, z, texels, ditherFlag || errorRow != nullptr, 0, blocksAcross);
}

void BlockCodec::QuantizeColorKey() {
  alphaScale = format == D3DFMT_DXT2 || format == D3DFMT_DXT3 ? 15.0f : 255.0f;
  alphaStep = 1.0f / alphaScale;
  colorKeyValue = roundToBlock(colorKeyValue, alphaScale, alphaStep);
}

void BlockCodec::EncodeBlocks(uint32_t top, uint32_t z, D3DCOLORVALUE* texels, bool dither, uint32_t first,
                              uint32_t last) const {
  const int64_t rows = int64_t{bounds.Bottom} - top;
  uint8_t* p =
      pixels + size_t{top / 4} * rowPitch + size_t{alignedLeft / 4 + first} * bytesPerBlock + size_t{z} * slicePitch;
  // Texels outside the surface repeat those inside, in the buffer itself:
  // what it holds there is never read again.
  for (uint32_t j = first; j < last; ++j) {
    D3DCOLORVALUE* t = texels + 16 * size_t{j};
    const int64_t cols = int64_t{bounds.Right} - (alignedLeft + 4 * j);
    if (cols < 4) {
      for (int r = 0; r < (rows < 4 ? static_cast<int>(rows) : 4); ++r)
        for (int c = cols > 0 ? static_cast<int>(cols) : 1; c < 4; ++c) t[4 * r + c] = t[4 * r + kReplicate[c]];
    }
    if (rows < 4) {
      for (int r = rows > 0 ? static_cast<int>(rows) : 1; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t[4 * r + c] = t[4 * kReplicate[r] + c];
    }
  }
  if (!dither && EncodeDxtBlocks(format, p, texels + 16 * size_t{first}, last - first)) return;
  for (uint32_t j = first; j < last; ++j, p += bytesPerBlock) encodeBlock(p, texels + 16 * size_t{j}, dither);
}

HRESULT BlockCodec::EncodeRow(uint32_t y, uint32_t z, D3DCOLORVALUE* in) {
  if (y >= height || z >= depth) return D3DERR_INVALIDCALL;
  const uint32_t Y = y + box.Top, Z = z + box.Front;
  const size_t entries = size_t{blockRows} * slices;
  if (!encodeTable) {
    encodeTable.reset(new (std::nothrow) EncodeEntry[entries]);
    if (!encodeTable) return S_OK;
  }
  const size_t index = (Y - alignedTop) / 4 + size_t{Z - box.Front} * blockRows;
  EncodeEntry& entry = encodeTable[index];
  if (!entry.texels) {
    // A row of blocks written again: its earlier blocks must land first.
    if (entry.rowMask == 15) FinishQueued();
    // Zeroed so that texels nothing covers are still defined.
    entry.texels.reset(new (std::nothrow) D3DCOLORVALUE[size_t{blocksAcross} * 16]());
    if (!entry.texels) return S_OK;
    entry.rowMask = 0;
    ++pendingBuffers;
  }
  const uint32_t top = Y & ~3u;
  D3DCOLORVALUE* texels = entry.texels.get();
  if (entry.rowMask == 0) {
    // Keep what the box does not cover but the surface does.
    const bool partialRows =
        (top < box.Top && box.Top > bounds.Top) || (top + 4 > box.Bottom && box.Bottom < bounds.Bottom);
    // The blocks read here must be the ones written.
    if (partialRows) {
      FinishQueued();
      DecodeBlockRow(top, Z, texels);
    } else {
      if (alignedLeft < box.Left && box.Left > bounds.Left) {
        FinishQueued();
        decodeBlock(texels, BlockAddress(alignedLeft, top, Z));
      }
      if (alignedRight > box.Right && box.Right < bounds.Right) {
        FinishQueued();
        decodeBlock(texels + 16 * (size_t{blocksAcross} - 1), BlockAddress(alignedRight - 4, top, Z));
      }
    }
    for (uint32_t r = 0; r < 4; ++r)
      if (top + r < box.Top || top + r >= box.Bottom) entry.rowMask |= 1u << r;
  }

  const D3DCOLORVALUE* w = PrepareEncodeRow(in);
  D3DCOLORVALUE* row = texels + 4 * (Y & 3);
  toBlockRow(row, box.Left - alignedLeft, w, width);

  entry.rowMask |= 1u << (Y & 3);
  if (entry.rowMask != 15) return S_OK;
  const bool dither = ditherFlag || errorRow != nullptr;
  if (!queueChecked) {
    queueChecked = true;
    if (encodeThreads > 1 && entries > 1 && size_t{blocksAcross} * entries >= kQueueMinBlocks) {
      queue.reset(new (std::nothrow) BlockEncodeQueue(*this, encodeThreads - 1));
      if (queue) helpers = queue->helpers();
    }
  }
  // The queue takes the buffer and leaves a spare one in its place.
  if (!queue || !queue->push(top, Z, entry.texels, dither)) EncodeBlocks(top, Z, texels, dither, 0, blocksAcross);

  // Hand the buffer to the next row of blocks when it has not started yet.
  if (index + 1 < entries && encodeTable[index + 1].rowMask == 0 && !encodeTable[index + 1].texels) {
    encodeTable[index + 1].texels = std::move(entry.texels);
  } else {
    entry.texels.reset();
    --pendingBuffers;
  }
  return S_OK;
}

std::unique_ptr<PixelCodec> CreateBlockCodec(const PixelRegion& region) {
  BlockFormatRoutines routines{};
  if (!FindBlockFormatRoutines(region.format, &routines)) return nullptr;
  return std::unique_ptr<PixelCodec>(new (std::nothrow) BlockCodec(region));
}

}  // namespace nerro::pixel
