// GenerateMipLevels on a 2048 x 2048 A8R8G8B8 texture of the software
// adapter, beside stb_image_resize producing the same box chain; and the box
// chain of a 1024 x 1024 DXT1 texture on one and two worker threads, with
// and without the shortcuts (rows of blocks averaged in place).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../tests/support/software_device.h"
#include "d3d9/com_ptr.h"
#include "d3d9/software_adapter.h"
#include "texture/fast_paths.h"
#include "texture/mip_generation.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
// Turns stb_image_resize's internal assertions into no-ops in this build.
#define STBIR_ASSERT(x) ((void)0)
#include <stb/stb_image_resize.h>

namespace {

using namespace nerro::texture;
using nerro::d3d9::ComPtr;

// 2048 is 2^11, so a full chain from 2048 x 2048 down to 1 x 1 has 11 halvings plus the top, which
// is 12 levels.
constexpr uint32_t kSize = 2048;
constexpr uint32_t kLevels = 12;

// Returns an empty pointer when there is no device or CreateTexture fails, which the caller tests
// with !t. If LockRect fails, the texture comes back with level 0 unfilled. The fixed seed gives
// every run the same texels. Rows advance by lr.Pitch, which may exceed kSize * 4.
ComPtr<IDirect3DTexture9> randomTexture(IDirect3DDevice9* device) {
  ComPtr<IDirect3DTexture9> t;
  if (!device ||
      device->CreateTexture(kSize, kSize, kLevels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.put(), nullptr) != S_OK)
    return t;
  D3DLOCKED_RECT lr;
  if (t->LockRect(0, &lr, nullptr, 0) == S_OK) {
    std::mt19937 rng(1);
    for (uint32_t y = 0; y < kSize; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch);
      // Each 32-bit random word becomes one A8R8G8B8 texel, so alpha is random too.
      for (uint32_t x = 0; x < kSize; ++x) row[x] = rng();
    }
    t->UnlockRect(0);
  }
  return t;
}

// The 64 x 64 back buffer is unrelated to the texture size. Bytes processed count only level 0:
// 2048 * 2048 * 4 = 16 MiB an iteration.
void generate(benchmark::State& state, FilterOptions filter) {
  // The depth buffer of the shared parameters is never drawn to here.
  nerro::testing::SoftwareDevice dev(nerro::testing::windowedParameters(64, 64, D3DFMT_X8R8G8B8));
  auto t = randomTexture(dev.get());
  if (!t) {
    state.SkipWithError("no texture");
    return;
  }
  for (auto _ : state)
    if (GenerateMipLevels(t.get(), nullptr, 0, filter) != S_OK) state.SkipWithError("GenerateMipLevels failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

void BM_GenerateMipLevels_Box_2048(benchmark::State& state) { generate(state, FilterBox); }
void BM_GenerateMipLevels_BoxDither_2048(benchmark::State& state) { generate(state, FilterBox | FilterDither); }
void BM_GenerateMipLevels_Triangle_2048(benchmark::State& state) { generate(state, FilterTriangle | FilterDither); }

// Arguments: worker threads, shortcuts on (1) or off (0).
void BM_GenerateMipLevels_BoxDxt1_1024(benchmark::State& state) {
  nerro::testing::SoftwareDevice dev(nerro::testing::windowedParameters(64, 64, D3DFMT_X8R8G8B8));
  constexpr uint32_t size = 1024;
  ComPtr<IDirect3DTexture9> t;
  if (!dev.get() ||
      dev.get()->CreateTexture(size, size, 11, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, t.put(), nullptr) != S_OK) {
    state.SkipWithError("no texture");
    return;
  }
  D3DLOCKED_RECT lr;
  if (t->LockRect(0, &lr, nullptr, 0) == S_OK) {
    // Random endpoints and codes: every block has its own ramp.
    std::mt19937 rng(2);
    // A DXT1 block is 8 bytes, two 32-bit words. A row of 1024 / 4 = 256 blocks is therefore 512
    // words (size / 2), and there are 256 block rows (size / 4).
    for (uint32_t y = 0; y < size / 4; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch);
      for (uint32_t x = 0; x < size / 2; ++x) row[x] = rng();
    }
    t->UnlockRect(0);
  }
  // Both settings change process-wide state before timing, so each Args pair measures one
  // configuration.
  nerro::d3d9::setWorkerThreads(dev.get(), static_cast<uint32_t>(state.range(0)));
  setFastPathsEnabled(state.range(1) != 0);
  for (auto _ : state)
    if (GenerateMipLevels(t.get(), nullptr, 0, FilterBox) != S_OK) state.SkipWithError("GenerateMipLevels failed");
  // Turns the shortcuts back on so that benchmarks run after this one in the same process see the
  // default.
  setFastPathsEnabled(true);
  // Counts level-0 texels, 1024 * 1024 an iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}

void BM_StbBoxChain_2048(benchmark::State& state) {
  std::vector<std::vector<uint32_t>> levels;
  std::mt19937 rng(1);
  // Sizes 2048, 1024, ..., 1 give 12 buffers. The unsigned s becomes 0 after 1 / 2, which ends the
  // loop.
  for (uint32_t s = kSize; s >= 1; s /= 2) levels.emplace_back(size_t(s) * s);
  for (auto& p : levels[0]) p = rng();
  for (auto _ : state) {
    for (size_t i = 1; i < levels.size(); ++i) {
      // Level i is made from level i - 1. For i = 1, s = 2048 and d = 1024. For the last level, s
      // = 2 and d = 1.
      const int s = int(kSize >> (i - 1)), d = s / 2;
      stbir_resize_uint8_generic(reinterpret_cast<const unsigned char*>(levels[i - 1].data()), s, s, s * 4,
                                 reinterpret_cast<unsigned char*>(levels[i].data()), d, d, d * 4, 4,
                                 STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
                                 STBIR_COLORSPACE_LINEAR, nullptr);
    }
    benchmark::DoNotOptimize(levels.back().data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

BENCHMARK(BM_GenerateMipLevels_Box_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateMipLevels_BoxDither_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateMipLevels_Triangle_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateMipLevels_BoxDxt1_1024)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StbBoxChain_2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
