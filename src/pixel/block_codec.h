// Codec of the DXT1 to DXT5 formats, whose memory holds 4 x 4 blocks of
// texels. Decoding keeps one decoded row of blocks and serves rows from it.
// Encoding collects the rows of each row of blocks until all four are present
// (or known not to be needed), fills texels outside the surface by
// replication and texels outside the box but inside the surface from the
// existing blocks, and then compresses each block.
//
// A region with encodeThreads above 1 has its finished rows of blocks
// compressed on helper threads while the caller goes on producing rows
// (when the box holds enough blocks to pay for them). Every block written is
// the same as on one thread; all are in memory before the codec decodes a
// block and before it is destroyed (another codec over the same memory sees
// them once this one is gone), and a row of blocks written twice ends as the
// second write left it.
#pragma once

#include <memory>

#include "pixel/dxt_blocks.h"
#include "pixel/pixel_codec.h"

namespace nerro::pixel {

class BlockEncodeQueue;

class BlockCodec final : public PixelCodec {
 public:
  explicit BlockCodec(const PixelRegion& region);
  ~BlockCodec() override;

  HRESULT DecodeRow(uint32_t y, uint32_t z, D3DCOLORVALUE* out) override;
  HRESULT EncodeRow(uint32_t y, uint32_t z, D3DCOLORVALUE* in) override;
  // Rounds the key to 5:6:5 colour and the format's alpha precision.
  void QuantizeColorKey() override;
  // Whole rows of blocks in their own layout (texel (x, y) of the row at
  // 16 (x / 4) + 4 (y % 4) + x % 4, blocksAcross blocks from alignedLeft),
  // for filters that produce rows of blocks at once. `top` is the row of
  // the surface where the row of blocks starts (a multiple of 4), `z` the
  // slice. Decoding waits for the rows of blocks handed to helper threads.
  // Encoding compresses the row on the calling thread as EncodeRow would
  // once all four rows are in (edge texels outside the surface repeated in
  // `texels` itself); the row of blocks must lie wholly in the box, or
  // reach past it only where the surface ends.
  void DecodeBlockRowAt(uint32_t top, uint32_t z, D3DCOLORVALUE* dst);
  void EncodeBlockRowAt(uint32_t top, uint32_t z, D3DCOLORVALUE* texels);
  // Helper threads started so far for this codec's rows of blocks.
  uint32_t HelperThreads() const { return helpers; }

  // One row of blocks being encoded: which of its four texel rows are present
  // or not needed (bits 0..3), and the texels gathered so far.
  struct EncodeEntry {
    uint32_t rowMask = 0;
    std::unique_ptr<D3DCOLORVALUE[]> texels;  // blocksAcross * 16, or null
  };

  static constexpr uint32_t kNoRow = 0xFFFFFFFFu;

  float alphaScale;  // 15 for DXT2/DXT3, 255 otherwise
  float alphaStep;   // 1 / alphaScale
  uint32_t bytesPerBlock;
  BlockDecodeFn decodeBlock;
  BlockEncodeFn encodeBlock;
  D3DBOX bounds;  // the whole surface
  // Box rounded out to whole blocks (Front and Back as in the box).
  uint32_t alignedLeft, alignedTop, alignedRight, alignedBottom, alignedFront, alignedBack;
  uint32_t blocksAcross;
  uint32_t blockRows;
  uint32_t slices;
  uint32_t cachedBlockRow = kNoRow;
  uint32_t cachedSlice = kNoRow;
  std::unique_ptr<D3DCOLORVALUE[]> decodeCache;  // blocksAcross * 16
  uint32_t pendingBuffers = 0;
  std::unique_ptr<EncodeEntry[]> encodeTable;  // blockRows * slices
  bool ditherFlag;

 private:
  // Waits until every row of blocks handed to helper threads is written.
  void FinishQueued();
  std::unique_ptr<BlockEncodeQueue> queue;  // null while encoding on the caller's thread
  bool queueChecked = false;
  uint32_t encodeThreads;  // from the region
  uint32_t helpers = 0;    // helper threads started (tests)

  const uint8_t* BlockAddress(uint32_t x, uint32_t y, uint32_t z) const;
  void DecodeBlockRow(uint32_t top, uint32_t z, D3DCOLORVALUE* dst) const;
  // Compresses blocks first..last-1 of a row of blocks from its texels,
  // which it may change outside the surface (the repeated edge texels).
  void EncodeBlocks(uint32_t top, uint32_t z, D3DCOLORVALUE* texels, bool dither, uint32_t first, uint32_t last) const;
  friend class BlockEncodeQueue;
};

// The codec for a DXT region; null for other formats or when the codec
// itself cannot be allocated.
std::unique_ptr<PixelCodec> CreateBlockCodec(const PixelRegion& region);

}  // namespace nerro::pixel
