// DXT1 colour fits on a real photograph, 1024 x 1024, level 0: the
// library's high-quality fit (one and two threads), the library's own fit,
// stb_dxt's high-quality mode and libsquish's cluster and iterative cluster
// fits. Each reports its time and the RGB RMSE (8-bit units) of its blocks
// decoded by the library's decoder (rmse) and by libsquish's (rmse_squish).
//
// The photograph: $NERRO_BENCH_PHOTO (PNG or JPEG), else scikit-image's
// astronaut picture where python3-skimage is installed; without it,
// `apt-get download python3-skimage && dpkg -x python3-skimage_*.deb DIR`
// gives the file under DIR/usr/lib/python3/dist-packages/skimage/data/.
// The picture is tiled at its own resolution to 1024 x 1024.
//
// HighQuality measures process CPU time (all threads) and wall time.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pixel/dxt_blocks.h"
#include "pixel/dxt_quality.h"

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

namespace {

constexpr uint32_t kSize = 1024;
constexpr uint32_t kBlocksAcross = kSize / 4;
constexpr size_t kBlocks = size_t{kBlocksAcross} * kBlocksAcross;

struct Photo {
  std::vector<uint8_t> bgra;   // kSize x kSize, B G R A
  std::vector<uint8_t> tiles;  // block after block, 16 texels of R G B A (the peers' input)
  std::string error;
};

const Photo& photo() {
  static const Photo p = [] {
    Photo out;
    const char* env = std::getenv("NERRO_BENCH_PHOTO");
    const std::string candidates[] = {env ? env : "", "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"};
    int w = 0, h = 0, n = 0;
    stbi_uc* px = nullptr;
    for (const std::string& path : candidates)
      if (!path.empty() && (px = stbi_load(path.c_str(), &w, &h, &n, 4))) break;
    if (!px) {
      out.error = "no photograph: set NERRO_BENCH_PHOTO to a PNG or JPEG file";
      return out;
    }
    out.bgra.resize(size_t{kSize} * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const stbi_uc* s = px + (size_t(y % h) * w + x % w) * 4;
        uint8_t* d = &out.bgra[(size_t{y} * kSize + x) * 4];
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
      }
    stbi_image_free(px);
    out.tiles.resize(kBlocks * 64);
    for (size_t b = 0; b < kBlocks; ++b)
      for (int i = 0; i < 16; ++i) {
        const uint32_t x = uint32_t(b % kBlocksAcross) * 4 + i % 4, y = uint32_t(b / kBlocksAcross) * 4 + i / 4;
        const uint8_t* s = &out.bgra[(size_t{y} * kSize + x) * 4];
        uint8_t* d = &out.tiles[b * 64 + i * 4];
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
      }
    return out;
  }();
  return p;
}

int to8(float v) {
  float t = v * 255.0f + 0.5f;
  t = t > 255.0f ? 255.0f : (t >= 0.0f ? t : 0.0f);
  return int(t);
}

// RMSE of 8-byte blocks (in block order) against the photograph.
void reportRmse(benchmark::State& state, const std::vector<uint8_t>& blocks) {
  const auto& tiles = photo().tiles;
  double se = 0, seSquish = 0;
  for (size_t b = 0; b < kBlocks; ++b) {
    D3DCOLORVALUE c[16];
    nerro::pixel::DecodeDxt1Block(c, &blocks[b * 8]);
    uint8_t sq[64];
    squish::Decompress(sq, &blocks[b * 8], squish::kDxt1);
    const uint8_t* src = &tiles[b * 64];
    for (int i = 0; i < 16; ++i) {
      const int d[3] = {to8(c[i].r), to8(c[i].g), to8(c[i].b)};
      for (int k = 0; k < 3; ++k) {
        se += std::pow(d[k] - src[4 * i + k], 2);
        seSquish += std::pow(sq[4 * i + k] - src[4 * i + k], 2);
      }
    }
  }
  const double n = double(kBlocks) * 48;
  state.counters["rmse"] = std::sqrt(se / n);
  state.counters["rmse_squish"] = std::sqrt(seSquish / n);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

bool ready(benchmark::State& state) {
  if (!photo().error.empty()) {
    state.SkipWithError(photo().error.c_str());
    return false;
  }
  return true;
}

// ---- Ours -------------------------------------------------------------------------

void HighQuality(benchmark::State& state) {
  if (!ready(state)) return;
  const unsigned threads = unsigned(state.range(0));
  std::vector<uint8_t> out(kBlocks * 8);
  for (auto _ : state) {
    const HRESULT hr = nerro::pixel::EncodeDxtImageHighQuality(photo().bgra.data(), kSize * 4, kSize, kSize,
                                                               D3DFMT_DXT1, {}, out.data(), kBlocksAcross * 8, threads);
    if (hr != S_OK) state.SkipWithError("encoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  reportRmse(state, out);
}
BENCHMARK(HighQuality)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void HighQualityScalar(benchmark::State& state) {
  if (!ready(state)) return;
  std::vector<uint8_t> out(kBlocks * 8);
  for (auto _ : state) {
    nerro::pixel::detail::EncodeDxtImageHighQualityOn(nerro::pixel::detail::DxtQualityPath::kScalar,
                                                      photo().bgra.data(), kSize * 4, kSize, kSize, D3DFMT_DXT1, {},
                                                      out.data(), kBlocksAcross * 8, 1);
    benchmark::DoNotOptimize(out.data());
  }
  reportRmse(state, out);
}
BENCHMARK(HighQualityScalar)->Unit(benchmark::kMillisecond);

void LibraryDefault(benchmark::State& state) {
  if (!ready(state)) return;
  const auto& tiles = photo().tiles;
  std::vector<D3DCOLORVALUE> colors(kBlocks * 16);
  for (size_t i = 0; i < colors.size(); ++i)
    colors[i] = {tiles[4 * i] / 255.0f, tiles[4 * i + 1] / 255.0f, tiles[4 * i + 2] / 255.0f, 1.0f};
  std::vector<uint8_t> out(kBlocks * 8);
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) nerro::pixel::EncodeDxt1Block(&out[b * 8], &colors[b * 16], false);
    benchmark::DoNotOptimize(out.data());
  }
  reportRmse(state, out);
}
BENCHMARK(LibraryDefault)->Unit(benchmark::kMillisecond);

// ---- Peers ------------------------------------------------------------------------

void StbHighQuality(benchmark::State& state) {
  if (!ready(state)) return;
  const auto& tiles = photo().tiles;
  std::vector<uint8_t> out(kBlocks * 8);
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) stb_compress_dxt_block(&out[b * 8], &tiles[b * 64], 0, STB_DXT_HIGHQUAL);
    benchmark::DoNotOptimize(out.data());
  }
  reportRmse(state, out);
}
BENCHMARK(StbHighQuality)->Unit(benchmark::kMillisecond);

void Squish(benchmark::State& state, int flags) {
  if (!ready(state)) return;
  const auto& tiles = photo().tiles;
  std::vector<uint8_t> out(kBlocks * 8);
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) squish::Compress(&tiles[b * 64], &out[b * 8], flags);
    benchmark::DoNotOptimize(out.data());
  }
  reportRmse(state, out);
}
BENCHMARK_CAPTURE(Squish, ClusterFit, squish::kDxt1 | squish::kColourClusterFit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Squish, IterativeClusterFit, squish::kDxt1 | squish::kColourIterativeClusterFit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
