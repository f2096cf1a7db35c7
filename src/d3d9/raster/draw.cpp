// drawPrimitive, draw batches and clear: the stages in order. Vertices are
// transformed a run of primitives at a time; each primitive is clipped,
// mapped to the viewport, culled and set up; the triangles wait in the batch
// until it is flushed, then are rasterised row by row, in bands across the
// worker threads when there is enough to share.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "d3d9/raster/bands.h"
#include "d3d9/raster/rasterizer.h"
#include "d3d9/raster/setup.h"
#include "d3d9/raster/shade.h"
#include "d3d9/raster/vertex.h"
#include "platform/platform.h"

namespace nerro::raster {
namespace {

// Largest target the rasteriser accepts: keeps every sub-pixel product of
// the edge equations inside 64 bits.
constexpr uint32_t kMaxTargetSize = 1u << 15;
// Pixel boxes below this many pixels are drawn on the calling thread alone.
constexpr uint64_t kThreadedPixels = 24 * 1024;
// Boxes up to this size have their target lines fetched ahead of drawing;
// larger ones stream well enough through the hardware prefetcher.
constexpr int32_t kPrefetchRows = 32;
constexpr int32_t kPrefetchColumns = 32;
// Triangles asked for ahead of drawing.
constexpr uint32_t kTrianglesAhead = 4;

D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

bool targetUsable(const ColorTarget& c, const DepthTarget& d) {
  if (!c.bits || c.width == 0 || c.height == 0 || c.width > kMaxTargetSize || c.height > kMaxTargetSize) return false;
  int64_t rowBytes = static_cast<int64_t>(c.width) * 4;
  if (c.pitch < rowBytes && -static_cast<int64_t>(c.pitch) < rowBytes) return false;
  if (d.bits) {
    int64_t depthBytes = static_cast<int64_t>(c.width) * 2;
    if (d.pitch < depthBytes && -static_cast<int64_t>(d.pitch) < depthBytes) return false;
  }
  return true;
}

// The viewport within the target.
Scissor scissorOf(const D3DVIEWPORT9& vp, const ColorTarget& c) {
  Scissor s;
  s.x0 = static_cast<int32_t>(std::min<uint64_t>(vp.X, c.width));
  s.y0 = static_cast<int32_t>(std::min<uint64_t>(vp.Y, c.height));
  s.x1 = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(vp.X) + vp.Width, c.width));
  s.y1 = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(vp.Y) + vp.Height, c.height));
  return s;
}

// Asks for the colour and depth lines of the triangle's box in rows
// [first, last] at once, so that the misses of a small triangle overlap
// instead of arriving one row after another.
void prefetchBox(const DrawContext& dc, const Triangle& t, int32_t first, int32_t last) {
  if (last - first >= kPrefetchRows) return;
  for (int32_t y = first; y <= last; ++y) {
    const uint8_t* row = dc.color + static_cast<std::ptrdiff_t>(y) * dc.colorPitch;
    __builtin_prefetch(row + static_cast<std::ptrdiff_t>(t.minX) * 4, 1);
    __builtin_prefetch(row + static_cast<std::ptrdiff_t>(t.maxX) * 4, 1);
    if (dc.depth) {
      const uint8_t* z = dc.depth + static_cast<std::ptrdiff_t>(y) * dc.depthPitch;
      __builtin_prefetch(z + static_cast<std::ptrdiff_t>(t.minX) * 2, 1);
      __builtin_prefetch(z + static_cast<std::ptrdiff_t>(t.maxX) * 2, 1);
    }
  }
}

// Asks for the whole of a triangle's set-up.
void prefetchTriangle(const Triangle& t) {
  const auto* bytes = reinterpret_cast<const char*>(&t);
  for (size_t offset = 0; offset < sizeof(Triangle); offset += 64) __builtin_prefetch(bytes + offset);
  __builtin_prefetch(bytes + sizeof(Triangle) - 1);
}

// Rows [y0, y1] of triangle t.
void rasteriseRows(const DrawContext& dc, const Triangle& t, int32_t y0, int32_t y1) {
  const int32_t first = std::max(t.minY, y0), end = std::min(t.maxY, y1);
  if (t.maxX - t.minX < kPrefetchColumns) prefetchBox(dc, t, first, end);
  for (int32_t y = first; y <= end; ++y) {
    int32_t xs, xe;
    if (rowSpan(t, y, xs, xe)) dc.span(dc, t, y, xs, xe);
  }
}

}  // namespace

namespace {

// Primitives of one chunk of recorded draws: the unit of set-up that the
// threads share, and of handing set-up to a worker while recording goes on.
constexpr uint32_t kChunkPrimitives = 256;
// Chunks one batch may hold before it is drawn.
constexpr uint32_t kChunkCount = 64;
// How long a worker that has set up every sealed chunk waits for the next.
constexpr std::chrono::microseconds kLinger{200};
// Segment type of a waiting clear, and the mark of a clear among triangles.
constexpr uint32_t kClearSegment = 0xFFFFFFFFu;
constexpr uint32_t kClearMark = 0x80000000u;

// What set-up reads of a draw's state; alike draws in a row share one.
struct Setting {
  uint32_t context = 0;  // index into the batch's contexts
  uint32_t fvf = 0;
  uint32_t stride = 0;  // of the copied vertices: the layout's size
  VertexLayout layout;
  uint32_t coordSet[2] = {};
  bool flat = false;
  uint32_t cullMode = D3DCULL_NONE;
  uint32_t planes = kAllPlanes;  // attribute planes the context reads
  Scissor scissor{};
  D3DVIEWPORT9 viewport{};
  D3DMATRIX view{}, projection{};

  // Whether a draw of this state, format and context would make the same
  // setting (without making it).
  bool fits(const RasterState& s, uint32_t drawFvf, const Scissor& sc, uint32_t drawContext, bool drawFlat) const {
    return context == drawContext && fvf == drawFvf && coordSet[0] == (s.stages[0].texCoordIndex & 0xFFFFu) &&
           coordSet[1] == (s.stages[1].texCoordIndex & 0xFFFFu) && flat == drawFlat && cullMode == s.cullMode &&
           scissor.x0 == sc.x0 && scissor.y0 == sc.y0 && scissor.x1 == sc.x1 && scissor.y1 == sc.y1 &&
           std::memcmp(&viewport, &s.viewport, sizeof viewport) == 0 && std::memcmp(&view, &s.view, sizeof view) == 0 &&
           std::memcmp(&projection, &s.projection, sizeof projection) == 0;
  }
};

// A run of primitives [p0, p1) of one draw, or a clear.
struct Segment {
  uint32_t setting;    // index into the chunk's settings (of its clears for a clear)
  uint32_t world;      // index into the chunk's world matrices
  uint32_t type;       // primitive type, or kClearSegment
  uint32_t p0, p1;     // primitive numbers within the draw
  uint32_t vertices;   // byte offset of the run's first vertex
  uint32_t fanCentre;  // byte offset of a fan's first vertex
};

struct ClearItem {
  ColorTarget color;
  DepthTarget depth;
  int32_t x0, y0, x1, y1;
  bool clearColor, clearDepth;
  uint32_t colorValue;
  uint16_t depthValue;
};

// Rows [y0, y1] of a waiting clear.
void clearRows(const ClearItem& c, int32_t y0, int32_t y1) {
  const int32_t first = std::max(c.y0, y0), end = std::min(c.y1 - 1, y1);
  const size_t n = static_cast<size_t>(c.x1 - c.x0);
  const auto low = static_cast<uint8_t>(c.colorValue);
  const bool byteFill = c.colorValue == low * 0x01010101u;
  const bool depthBytes = (c.depthValue >> 8) == (c.depthValue & 0xFFu);
  if (first > end) return;
  // Whole rows of a target with no gap between them: one fill for all.
  if (c.x0 == 0 && (!c.clearColor || (byteFill && c.color.pitch == static_cast<int32_t>(n * 4))) &&
      (!c.clearDepth || (depthBytes && c.depth.pitch == static_cast<int32_t>(n * 2)))) {
    const auto rows = static_cast<size_t>(end - first + 1);
    if (c.clearColor) std::memset(c.color.bits + static_cast<std::ptrdiff_t>(first) * c.color.pitch, low, rows * n * 4);
    if (c.clearDepth)
      std::memset(reinterpret_cast<uint8_t*>(c.depth.bits) + static_cast<std::ptrdiff_t>(first) * c.depth.pitch,
                  c.depthValue & 0xFF, rows * n * 2);
    return;
  }
  for (int32_t y = first; y <= end; ++y) {
    if (c.clearColor) {
      auto* row = reinterpret_cast<uint32_t*>(c.color.bits + static_cast<std::ptrdiff_t>(y) * c.color.pitch) + c.x0;
      if (byteFill) std::memset(row, low, n * 4);
      else std::fill_n(row, n, c.colorValue);
    }
    if (c.clearDepth) {
      auto* row = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(c.depth.bits) +
                                              static_cast<std::ptrdiff_t>(y) * c.depth.pitch) +
                  c.x0;
      if (depthBytes) std::memset(row, c.depthValue & 0xFF, n * 2);
      else std::fill_n(row, n, c.depthValue);
    }
  }
}

// Draws recorded together and, once sealed, set up together: their vertices
// (copied, so the caller's memory is free when add returns), state and
// transforms; then their triangles, in order, and those of each band. The
// recording thread writes the first part of one chunk while a worker writes
// the second part of the chunk before it: each part has cache lines of its
// own.
struct alignas(64) Chunk {
  std::vector<Setting> settings;
  std::vector<D3DMATRIX> worlds;
  std::vector<uint8_t> vertexBytes;
  std::vector<Segment> segments;
  std::vector<ClearItem> clears;
  uint32_t primitives = 0;

  alignas(64) std::vector<Triangle> triangles;
  std::vector<uint32_t> contextOf;  // index into contexts, one a triangle; kClearMark | clear index for a clear
  std::vector<uint32_t> bandStart;  // triangles of band b: bandList[bandStart[b] .. bandStart[b + 1])
  std::vector<uint32_t> bandList;
  int32_t bandCount = 0;
  int32_t lastRow = -1;
  uint64_t pixels = 0;  // of the triangles' boxes
  std::vector<ClipVertex> vertices;

  bool empty() const { return segments.empty(); }
  void reset() {
    settings.clear();
    worlds.clear();
    vertexBytes.clear();
    segments.clear();
    clears.clear();
    primitives = 0;
    triangles.clear();
    contextOf.clear();
    bandCount = 0;
    lastRow = -1;
    pixels = 0;
  }
  void setUp();

 private:
  void setUpRun(const Segment& s);
  void keep(const Triangle& t, uint32_t context);
};

void Chunk::keep(const Triangle& t, uint32_t context) {
  pixels += static_cast<uint64_t>(t.maxX - t.minX + 1) * static_cast<uint64_t>(t.maxY - t.minY + 1);
  lastRow = std::max(lastRow, t.maxY);
  triangles.push_back(t);
  contextOf.push_back(context);
}

void Chunk::setUp() {
  for (const Segment& s : segments) {
    if (s.type != kClearSegment) {
      setUpRun(s);
      continue;
    }
    // A clear waits among the triangles as its box.
    const ClearItem& c = clears[s.setting];
    Triangle box;
    box.minX = c.x0;
    box.maxX = c.x1 - 1;
    box.minY = c.y0;
    box.maxY = c.y1 - 1;
    keep(box, kClearMark | s.setting);
    // A clear is shared out with the triangles drawn after it, but on its
    // own a memory fill is as fast on one thread as on two.
    pixels -= static_cast<uint64_t>(c.x1 - c.x0) * static_cast<uint64_t>(c.y1 - c.y0);
  }
  // Each band's triangles, in order.
  bandCount = lastRow / kBandRows + 1;
  bandStart.assign(static_cast<size_t>(bandCount) + 1, 0);
  for (const Triangle& t : triangles)
    for (int32_t b = t.minY / kBandRows; b <= t.maxY / kBandRows; ++b) ++bandStart[static_cast<size_t>(b) + 1];
  for (size_t b = 1; b < bandStart.size(); ++b) bandStart[b] += bandStart[b - 1];
  bandList.resize(bandStart.back());
  for (size_t i = 0; i < triangles.size(); ++i) {
    const Triangle& t = triangles[i];
    for (int32_t b = t.minY / kBandRows; b <= t.maxY / kBandRows; ++b)
      bandList[bandStart[static_cast<size_t>(b)]++] = static_cast<uint32_t>(i);
  }
  // The fill moved each start to the next band's; move them back.
  for (size_t b = bandStart.size() - 1; b > 0; --b) bandStart[b] = bandStart[b - 1];
  bandStart[0] = 0;
}

void Chunk::setUpRun(const Segment& s) {
  const Setting& st = settings[s.setting];
  const D3DMATRIX m = multiply(multiply(worlds[s.world], st.view), st.projection);
  const ViewportMap map(st.viewport);
  const VertexLayout& layout = st.layout;
  const uint8_t* base = vertexBytes.data() + s.vertices;
  const uint32_t count = s.type == D3DPT_TRIANGLELIST    ? 3 * (s.p1 - s.p0)
                         : s.type == D3DPT_TRIANGLESTRIP ? s.p1 - s.p0 + 2
                                                         : s.p1 - s.p0 + 1;
  vertices.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    fetchVertex(base + static_cast<size_t>(i) * st.stride, layout, st.coordSet, m, vertices[i]);
  ClipVertex fanCentre;
  if (s.type == D3DPT_TRIANGLEFAN) fetchVertex(vertexBytes.data() + s.fanCentre, layout, st.coordSet, m, fanCentre);

  ScreenVertex poly[ViewportMap::kMaxClipped];
  for (uint32_t p = s.p0; p < s.p1; ++p) {
    const uint32_t k = p - s.p0;
    ClipVertex a, b, c;
    const ClipVertex* provoking;
    if (s.type == D3DPT_TRIANGLELIST) {
      a = vertices[3 * k];
      b = vertices[3 * k + 1];
      c = vertices[3 * k + 2];
      provoking = &vertices[3 * k];
    } else if (s.type == D3DPT_TRIANGLESTRIP) {
      // Every second triangle of a strip runs the other way; swapping its
      // first two vertices keeps one winding along the strip.
      const bool odd = (p & 1u) != 0;
      a = vertices[k + (odd ? 1 : 0)];
      b = vertices[k + (odd ? 0 : 1)];
      c = vertices[k + 2];
      provoking = &vertices[k];
    } else {
      a = fanCentre;
      b = vertices[k];
      c = vertices[k + 1];
      provoking = &vertices[k];
    }
    if (st.flat) {
      for (ClipVertex* v : {&a, &b, &c}) std::memcpy(v->attr + kB, provoking->attr + kB, 4 * sizeof(float));
    }
    const int n = map.clipAndMap(a, b, c, poly);
    if (n < 3) continue;
    const int64_t area = snappedArea2(poly, n);
    if (area == 0) continue;
    const int sign = area > 0 ? 1 : -1;
    if ((st.cullMode == D3DCULL_CCW && sign < 0) || (st.cullMode == D3DCULL_CW && sign > 0)) continue;
    for (int j = 1; j + 1 < n; ++j) {
      // Set up on the stack and kept only when it covers something: a
      // triangle is written whole by a successful setup, so nothing needs
      // clearing first.
      Triangle t;
      if (setupTriangle(poly[0], poly[j], poly[j + 1], sign, st.scissor, t, st.planes)) keep(t, st.context);
    }
  }
}

}  // namespace

// Recorded draws and clears by chunks, the contexts of the draws, and what
// the set-up threads share: how many chunks are sealed (ready to be set up)
// and how many are taken.
struct DrawBatch::Waiting {
  std::vector<DrawContext> contexts;
  std::unique_ptr<Chunk[]> chunks = std::make_unique<Chunk[]>(kChunkCount);
  uint32_t open = 0;  // the chunk being recorded; those before it are sealed
  alignas(64) std::atomic<uint32_t> sealed{0};
  std::atomic<bool> closing{false};            // the batch is being flushed: no chunk comes any more
  alignas(64) std::atomic<uint32_t> taken{0};  // written by the set-up threads
  alignas(64) BandPool::Job job;
  bool posted = false;  // the job went to the pool since the last flush

  // What the last context was prepared from: a draw with the same inputs
  // takes it as it is (most draws of a frame change only their transforms).
  bool lastValid = false;
  RasterState lastState;
  ColorTarget lastColor;
  DepthTarget lastDepth;
  std::vector<TextureLevel> lastLevels[kStageCount];
  bool lastDiffuse = false;
  platform::SimdLevel lastLevel = platform::SimdLevel::kGeneral;
  DrawContext last;
  bool lastInContexts = false;  // last is contexts.back()

  Waiting() {
    job.run = [this] { setUpWhileRecording(); };
  }
  ~Waiting() {
    closing.store(true, std::memory_order_release);  // a lingering worker leaves at once
    if (posted) BandPool::instance().finish(job);
  }

  bool sameInputs(const RasterState& s, const ColorTarget& c, const DepthTarget& d,
                  const TextureView textures[kStageCount], bool diffuse) const;
  void keepInputs(const RasterState& s, const ColorTarget& c, const DepthTarget& d,
                  const TextureView textures[kStageCount], bool diffuse);
  bool empty() const { return open == 0 && chunks[0].empty(); }
  // Sets up sealed chunks nobody has taken, until none is left.
  void setUpSealed() {
    uint32_t i = taken.load(std::memory_order_relaxed);
    while (i < sealed.load(std::memory_order_acquire)) {
      if (taken.compare_exchange_weak(i, i + 1, std::memory_order_relaxed)) {
        chunks[i].setUp();
        i = taken.load(std::memory_order_relaxed);
      }
    }
  }
  // A worker's job: sets up chunks as they are sealed, lingering a little
  // for the next one (waking a sleeping thread costs more than the wait),
  // until the flush or a pause in recording.
  void setUpWhileRecording() {
    for (;;) {
      setUpSealed();
      const auto until = std::chrono::steady_clock::now() + kLinger;
      while (!closing.load(std::memory_order_acquire) &&
             taken.load(std::memory_order_relaxed) == sealed.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > until) return;
        _mm_pause();
      }
      if (closing.load(std::memory_order_acquire)) {
        setUpSealed();
        return;
      }
    }
  }
  // Closes the open chunk to recording; a worker may start setting it up.
  void seal(bool handOver) {
    ++open;
    sealed.store(open, std::memory_order_release);
    if (handOver) posted |= BandPool::instance().post(job);
  }
  // The open chunk, with room for at least one primitive.
  Chunk& room(DrawBatch& batch);
};

Chunk& DrawBatch::Waiting::room(DrawBatch& batch) {
  if (chunks[open].primitives >= kChunkPrimitives) {
    seal(true);
    if (open == kChunkCount) {
      // Full: drawn now, the draw being recorded goes on in a new batch.
      batch.flush();
      contexts.push_back(last);
      lastInContexts = true;
    }
  }
  return chunks[open];
}

namespace {

// The shading states, from the first render state up to the transforms (all
// 32-bit fields, no padding).
constexpr size_t kShadingBegin = offsetof(RasterState, zEnable);
constexpr size_t kShadingEnd = offsetof(RasterState, world);
static_assert(kShadingEnd - kShadingBegin ==
              sizeof(uint32_t) * (12 + kStageCount * (sizeof(TextureStageState) + sizeof(SamplerState)) / 4));

TextureView viewAt(const TextureView* textures, uint32_t stage) { return textures ? textures[stage] : TextureView{}; }

}  // namespace

bool DrawBatch::Waiting::sameInputs(const RasterState& s, const ColorTarget& c, const DepthTarget& d,
                                    const TextureView textures[kStageCount], bool diffuse) const {
  if (!lastValid || diffuse != lastDiffuse || platform::simdLevel() != lastLevel || c.bits != lastColor.bits ||
      c.pitch != lastColor.pitch || c.width != lastColor.width || c.height != lastColor.height ||
      d.bits != lastDepth.bits || d.pitch != lastDepth.pitch)
    return false;
  const auto* a = reinterpret_cast<const uint8_t*>(&s);
  const auto* b = reinterpret_cast<const uint8_t*>(&lastState);
  if (std::memcmp(a + kShadingBegin, b + kShadingBegin, kShadingEnd - kShadingBegin) != 0) return false;
  for (uint32_t i = 0; i < kStageCount; ++i) {
    const TextureView v = viewAt(textures, i);
    const std::vector<TextureLevel>& kept = lastLevels[i];
    const uint32_t n = v.levels ? v.levelCount : 0;
    if (n != kept.size()) return false;
    for (uint32_t k = 0; k < n; ++k) {
      const TextureLevel& l = v.levels[k];
      if (l.argb != kept[k].argb || l.width != kept[k].width || l.height != kept[k].height ||
          l.pitchPixels != kept[k].pitchPixels)
        return false;
    }
  }
  return true;
}

void DrawBatch::Waiting::keepInputs(const RasterState& s, const ColorTarget& c, const DepthTarget& d,
                                    const TextureView textures[kStageCount], bool diffuse) {
  lastValid = true;
  lastState = s;
  lastColor = c;
  lastDepth = d;
  lastDiffuse = diffuse;
  lastLevel = platform::simdLevel();
  for (uint32_t i = 0; i < kStageCount; ++i) {
    const TextureView v = viewAt(textures, i);
    lastLevels[i].assign(v.levels, v.levels + (v.levels ? v.levelCount : 0));
  }
}

DrawBatch::DrawBatch() : waiting_(std::make_unique<Waiting>()) {}
DrawBatch::~DrawBatch() = default;

bool DrawBatch::empty() const { return waiting_->empty(); }

void DrawBatch::flush() {
  Waiting& w = *waiting_;
  if (w.empty()) return;
  if (w.open < kChunkCount && !w.chunks[w.open].empty()) w.seal(false);
  const uint32_t count = w.open;
  // Set up what is left, with a worker's help when there is enough for two.
  w.closing.store(true, std::memory_order_release);
  if (count - w.taken.load(std::memory_order_relaxed) >= 2) w.posted |= BandPool::instance().post(w.job);
  w.setUpSealed();
  if (w.posted) BandPool::instance().finish(w.job);
  w.posted = false;
  w.closing.store(false, std::memory_order_relaxed);

  uint64_t pixels = 0;
  int32_t lastRow = -1;
  for (uint32_t i = 0; i < count; ++i) {
    pixels += w.chunks[i].pixels;
    lastRow = std::max(lastRow, w.chunks[i].lastRow);
  }
  const int bandCount = lastRow / kBandRows + 1;
  auto drawOne = [&w](const Chunk& c, uint32_t i, int32_t y0, int32_t y1) {
    const uint32_t context = c.contextOf[i];
    if (context & kClearMark) clearRows(c.clears[context & ~kClearMark], y0, y1);
    else rasteriseRows(w.contexts[context], c.triangles[i], y0, y1);
  };
  if (lastRow < 0) {
    // Nothing to draw.
  } else if (pixels < kThreadedPixels || bandCount < 2) {
    for (uint32_t k = 0; k < count; ++k) {
      const Chunk& c = w.chunks[k];
      for (uint32_t i = 0; i < c.triangles.size(); ++i) {
        if (i + kTrianglesAhead < c.triangles.size()) prefetchTriangle(c.triangles[i + kTrianglesAhead]);
        drawOne(c, i, c.triangles[i].minY, c.triangles[i].maxY);
      }
    }
  } else {
    BandPool::instance().run(bandCount, [&w, count, &drawOne](int band) {
      const int32_t y0 = band * kBandRows, y1 = y0 + kBandRows - 1;
      for (uint32_t k = 0; k < count; ++k) {
        const Chunk& c = w.chunks[k];
        if (band >= c.bandCount) continue;
        const uint32_t end = c.bandStart[static_cast<size_t>(band) + 1];
        for (uint32_t j = c.bandStart[static_cast<size_t>(band)]; j < end; ++j) {
          // Triangles were set up on whichever thread took their chunk: ask
          // for the ones a little ahead while this one is drawn.
          if (j + kTrianglesAhead < end) prefetchTriangle(c.triangles[c.bandList[j + kTrianglesAhead]]);
          drawOne(c, c.bandList[j], y0, y1);
        }
      }
    });
  }
  for (uint32_t k = 0; k < count; ++k) w.chunks[k].reset();
  w.open = 0;
  w.sealed.store(0, std::memory_order_relaxed);
  w.taken.store(0, std::memory_order_relaxed);
  w.contexts.clear();
  w.lastInContexts = false;
}

void DrawBatch::clear(const ColorTarget& color, const DepthTarget& depth, const RECT& rect, bool clearColor,
                      uint32_t colorValue, bool clearDepth, uint16_t depthValue) {
  if (!targetUsable(color, depth)) return;
  const int32_t w = static_cast<int32_t>(color.width), h = static_cast<int32_t>(color.height);
  ClearItem c{color,
              depth,
              std::clamp(rect.left, 0, w),
              std::clamp(rect.top, 0, h),
              0,
              0,
              clearColor,
              clearDepth && depth.bits != nullptr,
              colorValue,
              depthValue};
  c.x1 = std::clamp(rect.right, c.x0, w);
  c.y1 = std::clamp(rect.bottom, c.y0, h);
  if (c.x0 >= c.x1 || c.y0 >= c.y1 || !(c.clearColor || c.clearDepth)) return;
  Waiting& wt = *waiting_;
  Chunk& chunk = wt.room(*this);
  chunk.segments.push_back(Segment{static_cast<uint32_t>(chunk.clears.size()), 0, kClearSegment, 0, 0, 0, 0});
  chunk.clears.push_back(c);
  ++chunk.primitives;
}

HRESULT DrawBatch::add(const RasterState& state, const ColorTarget& color, const DepthTarget& depth,
                       const TextureView textures[kStageCount], uint32_t primitiveType, uint32_t primitiveCount,
                       const void* vertices, uint32_t stride, uint32_t fvf) {
  if (!targetUsable(color, depth)) return D3DERR_INVALIDCALL;
  const VertexLayout layout = layoutOf(fvf);
  if (layout.size == 0 || stride < layout.size) return D3DERR_INVALIDCALL;
  if (primitiveType != D3DPT_TRIANGLELIST && primitiveType != D3DPT_TRIANGLESTRIP && primitiveType != D3DPT_TRIANGLEFAN)
    return D3DERR_INVALIDCALL;
  if (primitiveCount > kMaxPrimitiveCount) return D3DERR_INVALIDCALL;
  if (primitiveCount == 0) return S_OK;
  if (!vertices) return D3DERR_INVALIDCALL;

  const Scissor scissor = scissorOf(state.viewport, color);
  if (scissor.x0 >= scissor.x1 || scissor.y0 >= scissor.y1) return S_OK;

  Waiting& w = *waiting_;
  // The draw's context, shared with the draw before when they are alike.
  const bool diffuse = layout.diffuse >= 0;
  if (!w.sameInputs(state, color, depth, textures, diffuse)) {
    w.last = DrawContext();
    w.last.prepare(state, color, depth, textures, diffuse);
    w.keepInputs(state, color, depth, textures, diffuse);
    w.lastInContexts = !w.contexts.empty() && w.contexts.back() == w.last;
  }
  if (!w.lastInContexts) {
    w.contexts.push_back(w.last);
    w.lastInContexts = true;
  }

  const bool flat = state.shadeMode == D3DSHADE_FLAT && layout.diffuse >= 0;
  auto makeSetting = [&](uint32_t context) {
    Setting setting;
    setting.context = context;
    setting.fvf = fvf;
    setting.stride = layout.size;
    setting.layout = layout;
    setting.coordSet[0] = state.stages[0].texCoordIndex & 0xFFFFu;
    setting.coordSet[1] = state.stages[1].texCoordIndex & 0xFFFFu;
    setting.flat = flat;
    setting.cullMode = state.cullMode;
    setting.planes = planesRead(w.last);
    setting.scissor = scissor;
    setting.viewport = state.viewport;
    setting.view = state.view;
    setting.projection = state.projection;
    return setting;
  };

  // The draw in runs that fit the chunks; each run keeps a copy of the
  // vertices it reads (only the bytes of the layout, packed).
  const auto* base = static_cast<const uint8_t*>(vertices);
  const uint32_t size = layout.size;
  auto copyVertices = [&](Chunk& chunk, uint64_t first, uint64_t count) {
    const size_t at = chunk.vertexBytes.size();
    chunk.vertexBytes.resize(at + count * size);
    uint8_t* out = chunk.vertexBytes.data() + at;
    if (stride == size) {
      std::memcpy(out, base + first * stride, count * size);
    } else {
      for (uint64_t i = 0; i < count; ++i) std::memcpy(out + i * size, base + (first + i) * stride, size);
    }
    return static_cast<uint32_t>(at);
  };
  for (uint32_t p0 = 0; p0 < primitiveCount;) {
    Chunk& chunk = w.room(*this);
    const auto context = static_cast<uint32_t>(w.contexts.size() - 1);
    if (chunk.settings.empty() || !chunk.settings.back().fits(state, fvf, scissor, context, flat))
      chunk.settings.push_back(makeSetting(context));
    const uint32_t p1 = std::min(primitiveCount, p0 + (kChunkPrimitives - chunk.primitives));
    Segment s{static_cast<uint32_t>(chunk.settings.size() - 1),
              static_cast<uint32_t>(chunk.worlds.size()),
              primitiveType,
              p0,
              p1,
              0,
              0};
    chunk.worlds.push_back(state.world);
    if (primitiveType == D3DPT_TRIANGLELIST) {
      s.vertices = copyVertices(chunk, 3ull * p0, 3ull * (p1 - p0));
    } else if (primitiveType == D3DPT_TRIANGLESTRIP) {
      s.vertices = copyVertices(chunk, p0, (p1 - p0) + 2ull);
    } else {
      s.fanCentre = copyVertices(chunk, 0, 1);
      s.vertices = copyVertices(chunk, p0 + 1ull, (p1 - p0) + 1ull);
    }
    chunk.segments.push_back(s);
    chunk.primitives += p1 - p0;
    p0 = p1;
  }
  return S_OK;
}

uint32_t vertexSize(uint32_t fvf) { return layoutOf(fvf).size; }

HRESULT drawPrimitive(const RasterState& state, const ColorTarget& color, const DepthTarget& depth,
                      const TextureView textures[kStageCount], uint32_t primitiveType, uint32_t primitiveCount,
                      const void* vertices, uint32_t stride, uint32_t fvf) {
  thread_local DrawBatch batch;
  const HRESULT hr = batch.add(state, color, depth, textures, primitiveType, primitiveCount, vertices, stride, fvf);
  batch.flush();
  return hr;
}

void clear(const ColorTarget& color, const DepthTarget& depth, uint32_t flags, D3DCOLOR value, float z,
           const RECT* rect) {
  if (!targetUsable(color, depth)) return;
  int32_t x0 = 0, y0 = 0, x1 = static_cast<int32_t>(color.width), y1 = static_cast<int32_t>(color.height);
  if (rect) {
    x0 = std::clamp(rect->left, 0, x1);
    y0 = std::clamp(rect->top, 0, y1);
    x1 = std::clamp(rect->right, x0, x1);
    y1 = std::clamp(rect->bottom, y0, y1);
  }
  if (x0 >= x1 || y0 >= y1) return;
  const size_t n = static_cast<size_t>(x1 - x0);
  if (flags & D3DCLEAR_TARGET) {
    for (int32_t y = y0; y < y1; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(color.bits + static_cast<std::ptrdiff_t>(y) * color.pitch) + x0;
      if (value == 0) std::memset(row, 0, n * 4);
      else std::fill_n(row, n, value);
    }
  }
  if ((flags & D3DCLEAR_ZBUFFER) && depth.bits) {
    const auto d16 = static_cast<uint16_t>(depthToD16(z));
    for (int32_t y = y0; y < y1; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(depth.bits) +
                                              static_cast<std::ptrdiff_t>(y) * depth.pitch) +
                  x0;
      std::fill_n(row, n, d16);
    }
  }
}

}  // namespace nerro::raster
