// Level 0 of the converter's benchmark picture (NERRO_BENCH_PICTURE, a
// 1024 x 1024 photograph as TGA; bench/texconv/compare.py prepares it) to
// DXT1 by the library's fit (block by block and row by row), the high-quality fit, stb_dxt and libsquish,
// on one thread unless named. Each reports the RGB RMSE of its blocks
// decoded by the library's decoder (rmse counter).
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstdlib>
#include <thread>

#include "picture.h"
#include "pixel/dxt_quality.h"

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace {

using texconv_bench::Picture;

const Picture* picture() {
  static Picture p;
  static const bool ok = [] {
    const char* path = std::getenv("NERRO_BENCH_PICTURE");
    return path != nullptr && texconv_bench::loadPicture(path, p) && p.width % 4 == 0 && p.height % 4 == 0;
  }();
  return ok ? &p : nullptr;
}

size_t blockPitch(const Picture& p) { return size_t(p.width / 4) * 8; }

// The 16 texels of block (bx, by), red first.
void gather(const Picture& p, uint32_t bx, uint32_t by, uint8_t* out) {
  for (uint32_t r = 0; r < 4; ++r) std::memcpy(out + r * 16, &p.rgba[(size_t(by * 4 + r) * p.width + bx * 4) * 4], 16);
}

template <typename Encode>
void run(benchmark::State& state, Encode encode) {
  const Picture* p = picture();
  if (p == nullptr) {
    state.SkipWithError("NERRO_BENCH_PICTURE must name a picture of 8-bit RGB with sides a multiple of 4");
    return;
  }
  std::vector<uint8_t> blocks(blockPitch(*p) * (p->height / 4));
  for (auto _ : state) {
    encode(*p, blocks.data());
    benchmark::DoNotOptimize(blocks.data());
  }
  state.counters["rmse"] = texconv_bench::dxt1Rmse(blocks.data(), blockPitch(*p), *p);
  state.SetItemsProcessed(state.iterations() * int64_t(p->width) * p->height);
}

void BM_LibraryFit(benchmark::State& state) {
  run(state, [](const Picture& p, uint8_t* blocks) {
    uint8_t texels[64];
    D3DCOLORVALUE in[16];
    for (uint32_t by = 0; by < p.height / 4; ++by)
      for (uint32_t bx = 0; bx < p.width / 4; ++bx) {
        gather(p, bx, by, texels);
        for (int i = 0; i < 16; ++i)
          in[i] = {texels[4 * i] / 255.0f, texels[4 * i + 1] / 255.0f, texels[4 * i + 2] / 255.0f, 1.0f};
        nerro::pixel::EncodeDxt1Block(blocks + by * blockPitch(p) + bx * 8, in, false);
      }
  });
}

// The same fit through the row entry, as the block codec calls it: a row of
// blocks gathered, then encoded at once (eight blocks a vector at AVX2 level).
void BM_LibraryFitRows(benchmark::State& state) {
  std::vector<D3DCOLORVALUE> row;
  run(state, [&row](const Picture& p, uint8_t* blocks) {
    const uint32_t across = p.width / 4;
    row.resize(size_t(across) * 16);
    uint8_t texels[64];
    for (uint32_t by = 0; by < p.height / 4; ++by) {
      for (uint32_t bx = 0; bx < across; ++bx) {
        gather(p, bx, by, texels);
        D3DCOLORVALUE* in = &row[size_t(bx) * 16];
        for (int i = 0; i < 16; ++i)
          in[i] = {texels[4 * i] / 255.0f, texels[4 * i + 1] / 255.0f, texels[4 * i + 2] / 255.0f, 1.0f};
      }
      nerro::pixel::EncodeDxtBlocks(D3DFMT_DXT1, blocks + by * blockPitch(p), row.data(), across);
    }
  });
}

void BM_HighQualityFit(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const Picture* p = picture();
  std::vector<uint8_t> bgra;
  if (p != nullptr) {
    bgra = p->rgba;
    for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  }
  run(state, [&](const Picture& pic, uint8_t* blocks) {
    nerro::pixel::EncodeDxtImageHighQuality(bgra.data(), size_t(pic.width) * 4, pic.width, pic.height, D3DFMT_DXT1, {},
                                            blocks, blockPitch(pic), threads);
  });
}

void BM_StbDxtHighQuality(benchmark::State& state) {
  run(state, [](const Picture& p, uint8_t* blocks) {
    uint8_t texels[64];
    for (uint32_t by = 0; by < p.height / 4; ++by)
      for (uint32_t bx = 0; bx < p.width / 4; ++bx) {
        gather(p, bx, by, texels);
        stb_compress_dxt_block(blocks + by * blockPitch(p) + bx * 8, texels, 0, STB_DXT_HIGHQUAL);
      }
  });
}

void BM_Squish(benchmark::State& state) {
  const int fit = static_cast<int>(state.range(0));
  run(state, [fit](const Picture& p, uint8_t* blocks) {
    // Uniform channel weights (a null metric).
    squish::CompressImage(p.rgba.data(), int(p.width), int(p.height), blocks, squish::kDxt1 | fit, nullptr);
  });
}

}  // namespace

BENCHMARK(BM_LibraryFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryFitRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighQualityFit)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StbDxtHighQuality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Squish)
    ->Arg(squish::kColourRangeFit)
    ->Arg(squish::kColourClusterFit)
    ->Arg(squish::kColourIterativeClusterFit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
