# Shared by run.sh and campaign.sh: the fuzz build and each fuzzer's seeds.
# Sourced; sets root, here and build.
root="$(cd "$here/../.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
FUZZ_ALL_TARGETS="fuzz_image_load fuzz_image_decoders fuzz_texture_frame fuzz_exports fuzz_scene fuzz_dds_roundtrip"

# fuzz_build TARGET...: configures the clang build and builds the targets.
fuzz_build() {
  local cc cxx
  cc="$(command -v clang-14 || command -v clang)"
  cxx="$(command -v clang++-14 || command -v clang++)"
  echo "== configuring $build with $cxx"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fconstexpr-steps=100000000" \
    -DNERRO_SANITIZE=ON -DNERRO_FUZZ=ON -DNERRO_TESTS=ON -DNERRO_BENCH=OFF >/dev/null
  cmake --build "$build" --target "$@" -j "$(nproc)"
}

# fuzz_seeds TARGET WORKDIR: prints the seed folders of a fuzzer (made in
# WORKDIR when they have to be built).
fuzz_seeds() {
  local target="$1" work="$2"
  case "$target" in
    fuzz_image_load) echo "$here/corpus" ;;
    fuzz_image_decoders)
      # The decoder fuzzer takes a selector byte before the data: which decoder.
      mkdir -p "$work/decoder-seeds"
      local f s
      for f in "$here"/corpus/*; do
        case "${f##*.}" in
          bmp) s=0 ;; dib) s=1 ;; tga) s=2 ;; dds) s=3 ;; ppm) s=4 ;;
          pfm) s=5 ;; hdr) s=6 ;; jpg) s=7 ;; png) s=8 ;; *) continue ;;
        esac
        { printf "\\x$(printf %02x "$s")"; cat "$f"; } > "$work/decoder-seeds/$(basename "$f")"
      done
      echo "$work/decoder-seeds" ;;
    fuzz_texture_frame) echo "$here/corpus-texture-frame" ;;
    fuzz_exports) echo "$here/corpus-exports" ;;
    fuzz_scene) echo "$here/corpus-scene" ;;
    fuzz_dds_roundtrip) echo "$here/corpus-dds" ;;
    *) echo "unknown fuzzer $target" >&2; return 1 ;;
  esac
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
