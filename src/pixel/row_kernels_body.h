// The row loops of row_kernels.cpp, written once for W lanes. That file
// includes this one inside a namespace of each width (W = 4 with SSE2, W = 8
// with AVX2), after the declarations it uses, so there is no include guard
// and no #include here. The including namespace also gives EncodeTail: what
// encodes the last count % W pixels.

// One field of W pixel words as the general rule decodes it: the integer
// code times the field's single-precision step; signed codes are sign
// extended and the lowest code is read as the next one up.
template <Field f>
inline Float<W> DecodeField(Int<W> words) {
  Int<W> n;
  if constexpr (f.isSigned) {
    static_assert(f.bits <= 16, "16-bit signed lanes only");
    n = words.shl(32 - f.shift - f.bits).sar(32 - f.bits);
    n = max16(n, Int<W>::splat(-static_cast<int32_t>(f.MaxCode())));
  } else {
    n = words.shr(f.shift) & Int<W>::splat(static_cast<int32_t>(f.Mask()));
  }
  return Float<W>::convert(n) * Float<W>::splat(f.Step());
}

// One field of W pixels as the general rule encodes it: scaled, dithered,
// clamped, then truncated.
template <Field f>
inline Int<W> EncodeField(Float<W> value, Float<W> dither) {
  const Float<W> t = value * Float<W>::splat(f.Scale()) + dither;
  const Float<W> c = min(max(t, Float<W>::splat(f.Lowest())), Float<W>::splat(f.Scale()));
  Int<W> q = c.truncate();
  if constexpr (f.isSigned) {
    // Round down: step back by one where truncation went up (negative
    // non-integers), then keep the field's bits of the two's complement.
    q = q + greater(Float<W>::convert(q), c);
    q = q & Int<W>::splat(static_cast<int32_t>(f.Mask()));
  }
  return q.shl(f.shift);
}

template <class F, size_t... I>
inline void DecodeFields(Int<W> words, Float<W> (&c)[4], std::index_sequence<I...>) {
  ((c[F::kFields[I].channel] = DecodeField<F::kFields[I]>(words)), ...);
}

template <class F, size_t... I>
inline Int<W> EncodeFields(const Float<W> (&c)[4], Float<W> dither, std::index_sequence<I...>) {
  Int<W> words = Int<W>::zero();
  ((words = words | EncodeField<F::kFields[I]>(c[F::kFields[I].channel], dither)), ...);
  return words;
}

template <class F>
void DecodeRow(const uint8_t* src, D3DCOLORVALUE* out, uint32_t count) {
  uint32_t x = 0;
  for (; x + W <= count; x += W) {
    const Int<W> words = Int<W>::loadWords<F::kBytes>(src + size_t{x} * F::kBytes);
    Float<W> c[4] = {Float<W>::splat(F::kDefault.r), Float<W>::splat(F::kDefault.g), Float<W>::splat(F::kDefault.b),
                     Float<W>::splat(F::kDefault.a)};
    DecodeFields<F>(words, c, std::make_index_sequence<F::kFieldCount>{});
    if constexpr (F::kSpecial == Special::kLuminance) c[kG] = c[kB] = c[kR];
    Float<W>::storePixels(&out[x].r, c[0], c[1], c[2], c[3]);
  }
  GenericDecodeRow<F>(src + size_t{x} * F::kBytes, out + x, count - x);
}

template <class F>
void EncodeRow(const D3DCOLORVALUE* in, uint8_t* dst, uint32_t count, const float* dither) {
  const Float<W> d = Float<W>::repeat4(dither);  // lane j is pixel x + j, x a multiple of W
  uint32_t x = 0;
  for (; x + W <= count; x += W) {
    Float<W> c[4];
    Float<W>::loadPixels(&in[x].r, c);
    const Int<W> words = EncodeFields<F>(c, d, std::make_index_sequence<F::kFieldCount>{});
    words.storeWords<F::kBytes>(dst + size_t{x} * F::kBytes);
  }
  // x is a multiple of W, so the tail starts at dither column 0.
  EncodeTail<F>(in + x, dst + size_t{x} * F::kBytes, count - x, dither);
}
