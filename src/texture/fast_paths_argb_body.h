// The linear resample rows of fast_paths_argb.cpp, written once for W
// lanes. That file includes this one inside a namespace of each width (W =
// 4 with SSE2, W = 8 with AVX2), after the declarations it uses, so there is
// no include guard and no #include here.

struct Channels {
  Float<W> r, g, b, a;
};

// Fields of W pixel words as the row decoders give them: the 8-bit code
// converted to float times the single-precision 1/255; alpha 1 without an
// alpha field.
template <bool kAlpha>
inline Channels decode(Int<W> w) {
  const Int<W> m = Int<W>::splat(0xFF);
  const Float<W> step = Float<W>::splat(1.0f / 255.0f);
  Channels c;
  c.r = Float<W>::convert(w.shr(16) & m) * step;
  c.g = Float<W>::convert(w.shr(8) & m) * step;
  c.b = Float<W>::convert(w & m) * step;
  c.a = kAlpha ? Float<W>::convert(w.shr(24)) * step : Float<W>::splat(1.0f);
  return c;
}

// The source words of destination pixels x .. x + W - 1 in one row.
template <int kLoad>
inline void taps(const uint8_t* row, const TapColumns& cols, uint32_t x, Int<W>& firsts, Int<W>& seconds) {
  if constexpr (kLoad == kLoadDense) {
    if (x < cols.denseEnd) return Int<W>::splitPairs(row + cols.first[x], firsts, seconds);
  }
  if constexpr (kLoad != kLoadSingle) {
    Int<W>::gatherPairs(row, cols.first.get() + x, firsts, seconds);
  } else {
    firsts = Int<W>::gather(row, cols.first.get() + x);
    seconds = Int<W>::gather(row, cols.second.get() + x);
  }
}

// w0 * p + w1 * q
inline Float<W> lerp(Float<W> w0, Float<W> p, Float<W> w1, Float<W> q) { return w0 * p + w1 * q; }

template <bool kAlpha, int kLoad>
void linearRow(const uint8_t* ra, const uint8_t* rb, float wy0, float wy1, const TapColumns& cols, uint32_t padded,
               D3DCOLORVALUE* out) {
  const Float<W> vy0 = Float<W>::splat(wy0), vy1 = Float<W>::splat(wy1);
  for (uint32_t x = 0; x < padded; x += W) {
    const Float<W> wx0 = Float<W>::load(cols.firstWeight.get() + x);
    const Float<W> wx1 = Float<W>::load(cols.secondWeight.get() + x);
    Int<W> wa0, wa1, wb0, wb1;
    taps<kLoad>(ra, cols, x, wa0, wa1);
    taps<kLoad>(rb, cols, x, wb0, wb1);
    const Channels a0 = decode<kAlpha>(wa0), a1 = decode<kAlpha>(wa1);
    const Channels b0 = decode<kAlpha>(wb0), b1 = decode<kAlpha>(wb1);
    const Float<W> r = vy0 * lerp(wx0, a0.r, wx1, a1.r) + vy1 * lerp(wx0, b0.r, wx1, b1.r);
    const Float<W> g = vy0 * lerp(wx0, a0.g, wx1, a1.g) + vy1 * lerp(wx0, b0.g, wx1, b1.g);
    const Float<W> b = vy0 * lerp(wx0, a0.b, wx1, a1.b) + vy1 * lerp(wx0, b0.b, wx1, b1.b);
    const Float<W> a = vy0 * lerp(wx0, a0.a, wx1, a1.a) + vy1 * lerp(wx0, b0.a, wx1, b1.a);
    Float<W>::storePixels(&out[x].r, r, g, b, a);
  }
}
