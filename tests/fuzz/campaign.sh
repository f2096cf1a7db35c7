#!/usr/bin/env bash
# A long fuzzing campaign of one fuzzer (see run.sh for the list), with a
# corpus kept from one campaign to the next. Findings, the growing corpus and
# the log stay in the campaign folder.
#   campaign.sh FUZZER [SECONDS]   (default 4 hours)
#   FUZZ_CAMPAIGN_DIR  folder of the campaign (default build-fuzz/campaign/FUZZER)
#   FUZZ_SEED          libFuzzer's random seed (default 0: a new one each run)
#   FUZZ_FORK          N > 0: N worker processes that go on after a finding
#                      (libFuzzer's -fork mode); 0 (default): one process that
#                      stops at the first finding
#   FUZZ_NICE          niceness of the fuzzer (default 15: the machine is shared)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
target="${1:?usage: campaign.sh FUZZER [SECONDS]}"
seconds="${2:-14400}"
dir="${FUZZ_CAMPAIGN_DIR:-$build/campaign/$target}"
fork="${FUZZ_FORK:-0}"

fuzz_build "$target"
mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/seeds"
seeds="$(fuzz_seeds "$target" "$dir/seeds")"
flags=(-max_total_time="$seconds" -seed="${FUZZ_SEED:-0}" -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=3072
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
if [ "$fork" -gt 0 ]; then flags+=(-fork="$fork" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1); fi

echo "== $target for ${seconds}s; corpus, findings and log in $dir"
status=0
nice -n "${FUZZ_NICE:-15}" "$build/tests/fuzz/$target" "${flags[@]}" "$dir/corpus" $seeds > "$dir/log" 2>&1 || status=$?
runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$dir/log" | grep -Eo '[0-9]+$' || echo '?')"
cov="$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$dir/log" | tail -n 1 || true)"
echo "$target: $runs executions, ${cov:-no coverage line}, $(ls "$dir/corpus" | wc -l) corpus inputs"
if [ -n "$(ls -A "$dir/artifacts")" ]; then
  echo "findings: $(ls "$dir/artifacts" | tr '\n' ' ')"
  exit 1
fi
exit "$status"
