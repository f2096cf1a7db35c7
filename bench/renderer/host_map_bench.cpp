// An empty drawPaint at 544 x 416 while the host holds many other memory
// mappings: the check of the host's buffer must not slow down with them.
// Argument: extra mappings (0 and 30,000), made as one region of pages that
// alternate between read-write and read-only, so none of them merge.
// Also the check alone on the frame's buffer, for the same two hosts, by
// the kernel's lookup and by the map text.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "../../tests/support/host_bitmap.h"
#include "../support/scenes.h"
#include "api/host_memory.h"
#include "nerroPolygon.h"

namespace nerro::bench {
namespace {

using nerro::testing::HostBitmap;

// `count` extra mappings of the host for as long as it lives.
class ExtraMappings {
 public:
  explicit ExtraMappings(size_t count) : bytes_(count * pageSize()) {
    if (count == 0) return;
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    for (size_t i = 1; i < count; i += 2)
      if (mprotect(base_ + i * pageSize(), pageSize(), PROT_READ) != 0) return;
    ok_ = true;
  }
  ~ExtraMappings() {
    if (base_) munmap(base_, bytes_);
  }
  ExtraMappings(const ExtraMappings&) = delete;
  ExtraMappings& operator=(const ExtraMappings&) = delete;
  bool ok(size_t count) const { return count == 0 || ok_; }

 private:
  static size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
  size_t bytes_;
  uint8_t* base_ = nullptr;
  bool ok_ = false;
};

void BM_EmptyDrawPaintWithHostMappings(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  HostBitmap host(kFrameWidth, kFrameHeight);
  ExtraMappings extra(count);
  dispose();
  setWindowSize(kFrameWidth, kFrameHeight);
  if (!host.ok() || !extra.ok(count) || create() != 1 || drawPaint(host.handle(), kFrameWidth, kFrameHeight) != 0) {
    state.SkipWithError("no context, bitmap or mappings");
    dispose();
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(drawPaint(host.handle(), kFrameWidth, kFrameHeight));
    benchmark::ClobberMemory();
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  dispose();
}
BENCHMARK(BM_EmptyDrawPaintWithHostMappings)->Arg(0)->Arg(30000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The buffer check alone, through `check`, beside `count` host mappings.
void runBufferCheck(benchmark::State& state, bool (*check)(uintptr_t, size_t, bool)) {
  const size_t count = static_cast<size_t>(state.range(0));
  HostBitmap host(kFrameWidth, kFrameHeight);
  ExtraMappings extra(count);
  if (!host.ok() || !extra.ok(count)) {
    state.SkipWithError("no bitmap or mappings");
    return;
  }
  const auto address = reinterpret_cast<uintptr_t>(host.pixels());
  const size_t bytes = size_t{kFrameWidth} * kFrameHeight * 4;
  for (auto _ : state) benchmark::DoNotOptimize(check(address, bytes, true));
}

void BM_BufferCheckWithHostMappings(benchmark::State& state) { runBufferCheck(state, &api::isMappedRange); }
BENCHMARK(BM_BufferCheckWithHostMappings)->Arg(0)->Arg(30000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same check through the memory map read as text (kernels without the
// lookup of one mapping): the host's mappings lie above the bitmap, which
// the reading stops before.
void BM_BufferCheckByMapTextWithHostMappings(benchmark::State& state) {
  runBufferCheck(state, &api::isMappedRangeByMapText);
}
BENCHMARK(BM_BufferCheckByMapTextWithHostMappings)->Arg(0)->Arg(30000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace nerro::bench

BENCHMARK_MAIN();
