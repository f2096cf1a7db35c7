// The AVX2 build of the cluster search (this file is compiled for AVX2,
// without FMA; it runs only where the processor has AVX2).
#include <immintrin.h>

#include "pixel/dxt_quality_kernels.h"

namespace nerro::pixel::detail {
namespace {

// Eight-lane float type that the shared cluster-search templates are built over. Each operation is
// one AVX2 instruction giving the same single-precision result as the scalar and SSE2 lane types,
// so all three builds pick the same split.
struct LaneAvx2 {
  __m256 v;
  static constexpr int kLanes = 8;
  using Mask = __m256;
  using Int = __m256i;
  static LaneAvx2 set1(float x) { return {_mm256_set1_ps(x)}; }
  // load and store need 32-byte-aligned addresses, which kIota and the kernels' alignas(32) lane
  // buffers provide; loadu reads prefix rows from any starting k0.
  static LaneAvx2 load(const float* p) { return {_mm256_load_ps(p)}; }
  static LaneAvx2 loadu(const float* p) { return {_mm256_loadu_ps(p)}; }
  static void store(float* p, LaneAvx2 a) { _mm256_store_ps(p, a.v); }
  // Ordered, non-signalling compares are false on NaN, so a lane whose score is NaN is never taken
  // as best.
  static Mask lessEqual(LaneAvx2 a, LaneAvx2 b) { return _mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ); }
  static Mask greater(LaneAvx2 a, LaneAvx2 b) { return _mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ); }
  static Mask andMask(Mask a, Mask b) { return _mm256_and_ps(a, b); }
  // blendv takes a where the mask lane's top bit is set and b elsewhere. Compare masks are all
  // ones or all zeros per lane, so this matches the SSE2 and/or/andnot blend.
  static LaneAvx2 select(Mask m, LaneAvx2 a, LaneAvx2 b) { return {_mm256_blendv_ps(b.v, a.v, m)}; }
  static Int set1i(int x) { return _mm256_set1_epi32(x); }
  static Int iotai() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  // In the three-colour scan, lanes step j by one, and j sits at bits 5..9 of the packed index i *
  // 1024 + j * 32. The lane offsets are therefore 32 apart.
  static Int iota32i() { return _mm256_setr_epi32(0, 32, 64, 96, 128, 160, 192, 224); }
  static Int addi(Int a, Int b) { return _mm256_add_epi32(a, b); }
  // A byte-wise blend is enough because every mask lane is whole.
  static Int selecti(Mask m, Int a, Int b) { return _mm256_blendv_epi8(b, a, _mm256_castps_si256(m)); }
  static void storei(int* p, Int a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a); }
  friend LaneAvx2 operator+(LaneAvx2 a, LaneAvx2 b) { return {_mm256_add_ps(a.v, b.v)}; }
  friend LaneAvx2 operator-(LaneAvx2 a, LaneAvx2 b) { return {_mm256_sub_ps(a.v, b.v)}; }
  friend LaneAvx2 operator*(LaneAvx2 a, LaneAvx2 b) { return {_mm256_mul_ps(a.v, b.v)}; }
  friend LaneAvx2 operator/(LaneAvx2 a, LaneAvx2 b) { return {_mm256_div_ps(a.v, b.v)}; }
};

}  // namespace

ClusterSplit ClusterScanFourAvx2(const ClusterInput& in) { return clusterScanFour<LaneAvx2>(in); }
ClusterSplit ClusterScanThreeAvx2(const ClusterInput& in) { return clusterScanThree<LaneAvx2>(in); }

}  // namespace nerro::pixel::detail
