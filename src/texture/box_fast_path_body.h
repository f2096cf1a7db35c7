// The vector halving of box_fast_path.cpp, written once for W lanes. That
// file includes this one inside a namespace of each width (W = 4 with SSE2,
// W = 8 with AVX2), after the declarations it uses, so there is no include
// guard and no #include here. The including namespace also gives
// halveTail: what halves the last destWidth % W pixels of a row.

// 2W source pixels of each row (8W bytes) give W destination pixels: bytes
// widen to 16-bit lanes, the two rows and then neighbouring pixels are
// added, and (sum + 2) >> 2 narrows back. The sums fit in 10 bits, so the
// result equals the plain routine's exactly. Widening and the 8-byte
// halves work inside 128-bit blocks, which holds four source pixels each:
// every block yields its own two destination pixels, and packBytes puts
// them back in order.
template <uint32_t kKeep>
void halve32Lanes(const uint8_t* source, uint32_t sourcePitch, uint8_t* dest, uint32_t destPitch, uint32_t destWidth,
                  uint32_t rows) {
  using I = simd::Int<W>;
  const I two = I::splat16(2);
  const I keep = I::splat(static_cast<int32_t>(kKeep));
  const uint32_t blocks = destWidth / W;
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* row0 = source + static_cast<size_t>(2 * y) * sourcePitch;
    const uint8_t* row1 = row0 + sourcePitch;
    uint8_t* out = dest + static_cast<size_t>(y) * destPitch;
    for (uint32_t i = 0; i < blocks; ++i) {
      const size_t at = size_t{8} * W * i;
      const I a0 = I::load(row0 + at), a1 = I::load(row0 + at + 4 * W);
      const I b0 = I::load(row1 + at), b1 = I::load(row1 + at + 4 * W);
      // Vertical sums: pixels 0-1 (low) and 2-3 (high) of each block.
      const I lo0 = add16(a0.widenLow(), b0.widenLow());
      const I hi0 = add16(a0.widenHigh(), b0.widenHigh());
      const I lo1 = add16(a1.widenLow(), b1.widenLow());
      const I hi1 = add16(a1.widenHigh(), b1.widenHigh());
      // Horizontal: pixel 2k plus pixel 2k + 1.
      const I h0 = add16(lowHalves(lo0, hi0), highHalves(lo0, hi0));
      const I h1 = add16(lowHalves(lo1, hi1), highHalves(lo1, hi1));
      const I r0 = add16(h0, two).shr16(2);
      const I r1 = add16(h1, two).shr16(2);
      (packBytes(r0, r1) & keep).store(out + size_t{4} * W * i);
    }
    const uint32_t done = blocks * W;
    if (done < destWidth)
      halveTail<kKeep>(row0 + 8 * size_t{done}, sourcePitch, out + 4 * size_t{done}, destPitch, destWidth - done, 1);
  }
}
