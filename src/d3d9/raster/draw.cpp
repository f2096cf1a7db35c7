// drawPrimitive, draw batches and clear: the stages in order. Vertices are
// transformed a run of primitives at a time; each primitive is clipped,
// mapped to the viewport, culled and set up; the triangles wait in the batch
// until it is flushed, then are rasterised row by row, in bands across the
// worker threads when there is enough to share.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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
// Primitives transformed and set up together.
constexpr uint32_t kBatchPrimitives = 2048;
// Triangles that may wait in a batch before it is drawn.
constexpr size_t kWaitingTriangles = 16384;
// Pixel boxes below this many pixels are drawn on the calling thread alone.
constexpr uint64_t kThreadedPixels = 24 * 1024;
// Boxes up to this size have their target lines fetched ahead of drawing;
// larger ones stream well enough through the hardware prefetcher.
constexpr int32_t kPrefetchRows = 32;
constexpr int32_t kPrefetchColumns = 32;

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

// Waiting triangles with the context of the draw each came from, and the
// scratch of setting them up and of sharing them out by bands.
struct DrawBatch::Waiting {
  std::vector<DrawContext> contexts;
  std::vector<Triangle> triangles;
  std::vector<uint32_t> contextOf;  // index into contexts, one a triangle
  uint64_t pixels = 0;              // of the triangles' boxes
  std::vector<ClipVertex> vertices;
  std::vector<std::vector<uint32_t>> bands;  // triangles reaching each band of rows, in order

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

  bool sameInputs(const RasterState& s, const ColorTarget& c, const DepthTarget& d,
                  const TextureView textures[kStageCount], bool diffuse) const;
  void keepInputs(const RasterState& s, const ColorTarget& c, const DepthTarget& d,
                  const TextureView textures[kStageCount], bool diffuse);
};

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

bool DrawBatch::empty() const { return waiting_->triangles.empty(); }

void DrawBatch::flush() {
  Waiting& w = *waiting_;
  if (w.triangles.empty()) return;
  int32_t lastRow = 0;
  for (const Triangle& t : w.triangles) lastRow = std::max(lastRow, t.maxY);
  const int bandCount = lastRow / kBandRows + 1;
  if (w.pixels < kThreadedPixels || bandCount < 2) {
    for (size_t i = 0; i < w.triangles.size(); ++i)
      rasteriseRows(w.contexts[w.contextOf[i]], w.triangles[i], w.triangles[i].minY, w.triangles[i].maxY);
  } else {
    if (w.bands.size() < static_cast<size_t>(bandCount)) w.bands.resize(static_cast<size_t>(bandCount));
    for (int b = 0; b < bandCount; ++b) w.bands[static_cast<size_t>(b)].clear();
    for (size_t i = 0; i < w.triangles.size(); ++i) {
      const Triangle& t = w.triangles[i];
      for (int32_t b = t.minY / kBandRows; b <= t.maxY / kBandRows; ++b)
        w.bands[static_cast<size_t>(b)].push_back(static_cast<uint32_t>(i));
    }
    BandPool::instance().run(bandCount, [&w](int band) {
      const int32_t y0 = band * kBandRows, y1 = y0 + kBandRows - 1;
      for (uint32_t i : w.bands[static_cast<size_t>(band)])
        rasteriseRows(w.contexts[w.contextOf[i]], w.triangles[i], y0, y1);
    });
  }
  w.triangles.clear();
  w.contextOf.clear();
  w.contexts.clear();
  w.lastInContexts = false;
  w.pixels = 0;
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
  const D3DMATRIX m = multiply(multiply(state.world, state.view), state.projection);
  const ViewportMap map(state.viewport);
  const uint32_t coordSet[2] = {state.stages[0].texCoordIndex & 0xFFFFu, state.stages[1].texCoordIndex & 0xFFFFu};
  const bool flat = state.shadeMode == D3DSHADE_FLAT && layout.diffuse >= 0;
  const auto* base = static_cast<const uint8_t*>(vertices);

  ClipVertex fanCentre;
  if (primitiveType == D3DPT_TRIANGLEFAN) fetchVertex(base, layout, coordSet, m, fanCentre);

  for (uint32_t p0 = 0; p0 < primitiveCount; p0 += kBatchPrimitives) {
    const uint32_t p1 = std::min(primitiveCount, p0 + kBatchPrimitives);
    // Vertices of the batch: [first, first + count) of the stream.
    uint64_t first, count;
    if (primitiveType == D3DPT_TRIANGLELIST) {
      first = 3ull * p0;
      count = 3ull * (p1 - p0);
    } else {
      first = primitiveType == D3DPT_TRIANGLESTRIP ? p0 : p0 + 1ull;
      count = (p1 - p0) + 2ull - (primitiveType == D3DPT_TRIANGLEFAN ? 1 : 0);
    }
    w.vertices.resize(count);
    for (uint64_t i = 0; i < count; ++i) fetchVertex(base + (first + i) * stride, layout, coordSet, m, w.vertices[i]);

    ScreenVertex poly[ViewportMap::kMaxClipped];
    for (uint32_t p = p0; p < p1; ++p) {
      const uint32_t k = p - p0;
      ClipVertex a, b, c;
      const ClipVertex* provoking;
      if (primitiveType == D3DPT_TRIANGLELIST) {
        a = w.vertices[3 * k];
        b = w.vertices[3 * k + 1];
        c = w.vertices[3 * k + 2];
        provoking = &w.vertices[3 * k];
      } else if (primitiveType == D3DPT_TRIANGLESTRIP) {
        // Every second triangle of a strip runs the other way; swapping its
        // first two vertices keeps one winding along the strip.
        const bool odd = (p & 1u) != 0;
        a = w.vertices[k + (odd ? 1 : 0)];
        b = w.vertices[k + (odd ? 0 : 1)];
        c = w.vertices[k + 2];
        provoking = &w.vertices[k];
      } else {
        a = fanCentre;
        b = w.vertices[k];
        c = w.vertices[k + 1];
        provoking = &w.vertices[k];
      }
      if (flat) {
        for (ClipVertex* v : {&a, &b, &c}) std::memcpy(v->attr + kB, provoking->attr + kB, 4 * sizeof(float));
      }
      const int n = map.clipAndMap(a, b, c, poly);
      if (n < 3) continue;
      const int64_t area = snappedArea2(poly, n);
      if (area == 0) continue;
      const int sign = area > 0 ? 1 : -1;
      if ((state.cullMode == D3DCULL_CCW && sign < 0) || (state.cullMode == D3DCULL_CW && sign > 0)) continue;
      for (int j = 1; j + 1 < n; ++j) {
        // Set up on the stack and kept only when it covers something: a
        // triangle is written whole by a successful setup, so nothing needs
        // clearing first.
        Triangle t;
        if (!setupTriangle(poly[0], poly[j], poly[j + 1], sign, scissor, t)) continue;
        w.pixels += static_cast<uint64_t>(t.maxX - t.minX + 1) * static_cast<uint64_t>(t.maxY - t.minY + 1);
        w.triangles.push_back(t);
        w.contextOf.push_back(static_cast<uint32_t>(w.contexts.size() - 1));
      }
    }
    // A long draw is drawn as it goes, so that what waits stays small.
    if (w.triangles.size() >= kWaitingTriangles) {
      flush();
      w.contexts.push_back(w.last);
      w.lastInContexts = true;
    }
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
