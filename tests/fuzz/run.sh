#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its seed
# corpus, two at a time. Exits non-zero when a fuzzer finds a crash, a leak,
# undefined behaviour, a timeout or runaway memory use.
#   fuzz_image_load      the image loader             seeds: corpus/
#   fuzz_image_decoders  one decoder a run             seeds: corpus/ with a selector byte
#   fuzz_texture_frame   image -> texture -> frame     seeds: corpus-texture-frame/
#   fuzz_exports         sequences of export calls     seeds: corpus-exports/
#   fuzz_scene           nerro-render's scene parser   seeds: corpus-scene/
#   fuzz_dds_roundtrip   DDS read, written, read again seeds: corpus-dds/
# (-fconstexpr-steps: clang's default limit is too low for tables the math
# library builds at compile time.)
#   FUZZ_SECONDS  time per fuzzer (default 60)
#   FUZZ_TARGETS  the fuzzers to run (default: all of the above)
#   FUZZ_BUILD    build directory (default build-fuzz in the repository)
#   FUZZ_SEED     libFuzzer's random seed (default 0: a new one each run)
#   FUZZ_SLOW_FATAL
#                 1 (default): a timeout or memory-limit finding fails the run
#                 like a crash; 0: such findings are reported and kept, and
#                 only crashes, leaks and undefined behaviour fail (their
#                 limits depend on how busy the machine is)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
seconds="${FUZZ_SECONDS:-60}"
seed="${FUZZ_SEED:-0}"
slow_fatal="${FUZZ_SLOW_FATAL:-1}"
read -r -a targets <<< "${FUZZ_TARGETS:-$FUZZ_ALL_TARGETS}"

fuzz_build "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/artifacts"
flags=(-max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=3072 -malloc_limit_mb=3072 -max_len=65536
       -print_final_stats=1 -artifact_prefix="$work/artifacts/")

echo "== fuzzing for ${seconds}s each, two at a time"
status=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  for t in "${targets[@]:i:2}"; do
    mkdir -p "$work/$t"
    "$build/tests/fuzz/$t" "${flags[@]}" "$work/$t" $(fuzz_seeds "$t" "$work") > "$work/$t.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
done

for t in "${targets[@]}"; do
  runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$work/$t.log" | grep -Eo '[0-9]+$' || echo '?')"
  cov="$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$work/$t.log" | tail -n 1 || true)"
  echo "$t: $runs executions, ${cov:-no coverage line}"
  if ! [[ "$runs" =~ ^[0-9]+$ ]] || [ "$runs" -eq 0 ]; then
    echo "$t ran no input"
    status=1
  fi
done
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  for t in "${targets[@]}"; do
    echo "---- $t log (tail)"
    tail -n 60 "$work/$t.log"
  done
  mkdir -p "$build/fuzz-findings"
  cp "$work"/artifacts/* "$build/fuzz-findings/" 2>/dev/null || true
  echo "fuzzing found a problem; inputs kept in $build/fuzz-findings/"
  serious="$(ls "$work/artifacts" | grep -Ev '^(timeout|oom|slow-unit)-' || true)"
  if [ "$slow_fatal" = 0 ] && [ -z "$serious" ] && [ -n "$(ls -A "$work/artifacts")" ]; then
    echo "fuzzing: only time or memory limits were hit (not fatal here): $(ls "$work/artifacts" | tr '\n' ' ')"
    exit 0
  fi
  exit 1
fi
echo "fuzzing: no findings"
