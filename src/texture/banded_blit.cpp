#include "texture/banded_blit.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pixel/format_table.h"
#include "texture/blit_strategies.h"

namespace nerro::texture {

using pixel::PixelRegion;

namespace {

uint32_t boxWidth(const D3DBOX& b) { return b.Right - b.Left; }
uint32_t boxHeight(const D3DBOX& b) { return b.Bottom - b.Top; }
bool flat(const D3DBOX& b) { return b.Back - b.Front == 1; }

// The box filter's halving, as its strategy accepts it.
bool halves(uint32_t sourceSize, uint32_t destSize) {
  return destSize == sourceSize / 2 || (destSize == 1 && sourceSize == 1);
}

bool sameSize(const PixelRegion& destination, const PixelRegion& source) {
  return boxWidth(destination.box) == boxWidth(source.box) && boxHeight(destination.box) == boxHeight(source.box);
}

// Destination rows [first, last) of the box and the region pair that
// writes them.
struct BandRegions {
  PixelRegion destination, source;
};

BandRegions bandRegions(const PixelRegion& destination, const PixelRegion& source, uint32_t first, uint32_t last) {
  BandRegions band{destination, source};
  band.destination.box.Top = destination.box.Top + first;
  band.destination.box.Bottom = destination.box.Top + last;
  // The band does its own blocks: no helper threads below it.
  band.destination.encodeThreads = 1;
  if (sameSize(destination, source)) {
    band.source.box.Top = source.box.Top + first;
    band.source.box.Bottom = source.box.Top + last;
  } else {
    // An odd last source row is left out, as the filter drops it from the
    // whole box.
    band.source.box.Top = source.box.Top + 2 * first;
    band.source.box.Bottom = source.box.Top + 2 * last;
  }
  return band;
}

HRESULT runBand(const PixelRegion& destination, const PixelRegion& source, FilterOptions filter, uint32_t first,
                uint32_t last) {
  BandRegions band = bandRegions(destination, source, first, last);
  std::unique_ptr<pixel::PixelCodec> dest = pixel::CreatePixelCodec(band.destination);
  if (!dest) return E_FAIL;
  std::unique_ptr<pixel::PixelCodec> src = pixel::CreatePixelCodec(band.source);
  if (!src) return E_FAIL;
  const HRESULT linked = dest->LinkToSource(*src);
  if (FAILED(linked)) return linked;
  return RunBlitStrategies(*src, *dest, filter);
}

}  // namespace

uint32_t BandRows(uint32_t height, uint32_t threads) {
  // About sixteen of the smallest bands a thread, and at least eight rows.
  const uint32_t bands = 16 * std::max(threads, 1u);
  const uint32_t rows = (height + bands - 1) / bands;
  return std::max((rows + 3) & ~3u, 8u);
}

bool BandedBlitApplies(const PixelRegion& destination, const PixelRegion& source, FilterOptions filter,
                       uint32_t threads) {
  if (threads < 2 || !isValidFilter(filter)) return false;
  // Ordered dither and error diffusion follow the row.
  if ((filter & (FilterDither | FilterDiffusionDither)) || destination.orderedDither || destination.diffuseErrors)
    return false;
  if (!flat(destination.box) || !flat(source.box)) return false;
  const uint32_t dw = boxWidth(destination.box), dh = boxHeight(destination.box);
  const uint32_t sw = boxWidth(source.box), sh = boxHeight(source.box);
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return false;
  const bool boxHalving = filterKind(filter) == FilterBox && halves(sw, dw) && halves(sh, dh);
  if (!sameSize(destination, source) && !boxHalving) return false;
  // Bands of blocks start on a row of blocks.
  if (pixel::IsDxtFormat(destination.format) && (destination.box.Top & 3) != 0) return false;
  return dh >= 8;
}

HRESULT BlitInBands(const PixelRegion& destination, const PixelRegion& source, FilterOptions filter, uint32_t threads,
                    uint32_t bandRows) {
  const uint32_t height = boxHeight(destination.box);
  const uint32_t smallest = std::max((bandRows + 3) & ~3u, 4u);
  threads = std::max(threads, 1u);
  // Bands shrink as the rows run out: each takes half of what is left
  // shared among the threads (in whole rows of blocks), down to the
  // smallest, so that the first are few and large and the last threads to
  // finish wait for a small band at most.
  std::mutex lock;
  uint32_t next = 0;
  uint32_t failedAt = height;
  HRESULT failure = S_OK;
  auto work = [&] {
    for (;;) {
      uint32_t first, last;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (next >= height) return;
        const uint32_t share = ((height - next) / (2 * threads) + 3) & ~3u;
        first = next;
        last = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + std::max(share, smallest), height));
        next = last;
      }
      HRESULT hr;
      try {
        hr = runBand(destination, source, filter, first, last);
      } catch (...) {
        // Nothing may leave a helper thread; on the calling thread the
        // band fails the same way.
        hr = E_OUTOFMEMORY;
      }
      if (FAILED(hr)) {
        std::lock_guard<std::mutex> hold(lock);
        if (first < failedAt) failedAt = first, failure = hr;
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    const uint32_t wanted = std::min(threads, (height + smallest - 1) / smallest);
    helpers.reserve(wanted > 0 ? wanted - 1 : 0);
    for (uint32_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
  } catch (...) {
    // Fewer helpers, or none: the calling thread takes what is left.
  }
  work();
  for (std::thread& t : helpers) t.join();
  return failure;
}

}  // namespace nerro::texture
