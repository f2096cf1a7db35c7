// Choice of the fast span routines, and those of four pixels at a time
// (SSE2, part of every x86-64 processor).
#include "d3d9/raster/span_fast.h"

#include "d3d9/raster/span_kernel.h"
#include "platform/platform.h"

namespace nerro::raster {
namespace {

// isWhite counts diffuse and current as white: fast routines are only chosen without vertex
// colour, where diffuse is 0xFFFFFFFF and stage 0 starts from it.
bool isTexture(uint32_t arg) { return arg == D3DTA_TEXTURE; }
bool isWhite(uint32_t arg) { return arg == D3DTA_DIFFUSE || arg == D3DTA_CURRENT; }

// Stage 0 gives its texel: selected, or modulated by the (white) diffuse.
bool stage0GivesTexel(const CombinerStage& s) {
  // Colour and alpha must each reduce to the texel, either by selecting it or by modulating it
  // with white, which leaves every byte unchanged.
  bool color = (s.colorOp == D3DTOP_SELECTARG1 && isTexture(s.colorArg1)) ||
               (s.colorOp == D3DTOP_SELECTARG2 && isTexture(s.colorArg2)) ||
               (s.colorOp == D3DTOP_MODULATE &&
                ((isTexture(s.colorArg1) && isWhite(s.colorArg2)) || (isWhite(s.colorArg1) && isTexture(s.colorArg2))));
  bool alpha = (s.alphaOp == D3DTOP_SELECTARG1 && isTexture(s.alphaArg1)) ||
               (s.alphaOp == D3DTOP_SELECTARG2 && isTexture(s.alphaArg2)) ||
               (s.alphaOp == D3DTOP_MODULATE &&
                ((isTexture(s.alphaArg1) && isWhite(s.alphaArg2)) || (isWhite(s.alphaArg1) && isTexture(s.alphaArg2))));
  return color && alpha;
}

// Stage 1 multiplies the colour by its texel and keeps the alpha.
bool stage1Modulates(const CombinerStage& s) {
  // Either argument order is accepted, since modulation is commutative.
  bool color = s.colorOp == D3DTOP_MODULATE && ((s.colorArg1 == D3DTA_CURRENT && isTexture(s.colorArg2)) ||
                                                (isTexture(s.colorArg1) && s.colorArg2 == D3DTA_CURRENT));
  // The alpha is kept when the stage disables it or selects the current value.
  bool alpha = s.alphaOp == D3DTOP_DISABLE || (s.alphaOp == D3DTOP_SELECTARG1 && s.alphaArg1 == D3DTA_CURRENT) ||
               (s.alphaOp == D3DTOP_SELECTARG2 && s.alphaArg2 == D3DTA_CURRENT);
  return color && alpha;
}

bool pointSampled(const DrawContext& dc, int s) {
  // Qualifies only when no level of detail is needed, since the fast routines read only the first
  // level without filtering.
  return !dc.stageLod[s] && StageSampler::isPoint(dc.sampler[s].magFilter);
}

}  // namespace

SpanRoutine chooseFastSpan(const DrawContext& dc) {
  // Vertex colour and the alpha test have no fast form.
  if (dc.colorVarying || dc.alphaTest) return nullptr;
  const Combiner& cb = dc.combiner;
  if (cb.activeStages < 1 || !stage0GivesTexel(cb.stage[0])) return nullptr;
  if (cb.activeStages == 2 && !stage1Modulates(cb.stage[1])) return nullptr;
  const bool tex0 = dc.sampler[0].bound;
  // A stage without a bound texture still fits; its routine leaves the colour as opaque white, as
  // the general routine does.
  const bool tex1 = cb.activeStages == 2 && dc.sampler[1].bound;
  if ((tex0 && !pointSampled(dc, 0)) || (tex1 && !pointSampled(dc, 1))) return nullptr;

  // Depth must be either entirely off (no buffer, or neither test nor write) or a LESSEQUAL test
  // with writing; any other mix, such as a test without writing, falls back.
  bool depth;
  if (!dc.depth || (!dc.depthTest && !dc.depthWrite)) depth = false;
  else if (dc.depthTest && dc.depthWrite && dc.zFunc == D3DCMP_LESSEQUAL) depth = true;
  else return nullptr;
  // Of the blend modes, only "source over" has a fast form.
  if (dc.blender.enabled && !dc.blender.srcAlphaOver) return nullptr;
  const bool blend = dc.blender.enabled;
  const platform::SimdLevel level = platform::simdLevel();
  // Without SIMD support there is no fast path; AVX2 gets eight-pixel routines, and otherwise the
  // four-pixel kernel is used.
  if (level == platform::SimdLevel::kGeneral) return nullptr;
  if (level == platform::SimdLevel::kAvx2) return fastSpanAvx2(depth, blend, tex0, tex1);
  return pickFastSpan<4>(depth, blend, tex0, tex1);
}

}  // namespace nerro::raster
