#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset) and runs each for a while:
#   fuzz/run.sh [--seconds N] [--jobs J] [--minimise] [target ...]
# Defaults: every target, 10 s each, one at a time. New inputs collect in
# build/fuzz/work/<target>; --minimise merges them into the kept corpus
# fuzz/corpus/<target> afterwards. A crash or broken check stops that target,
# leaves the input in build/fuzz/findings/<target>/ and fails the run; such an
# input belongs in the tests with its fix. Every target runs inside a network
# namespace of its own, so nothing it does can reach beyond loopback.
# The summary gives each target's inputs executed and coverage (cov, ft).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

seconds=10
jobs=1
minimise=0
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --minimise) minimise=1; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  for d in fuzz/targets/*.cpp; do targets+=("$(basename "$d" .cpp)"); done
fi

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-/work} CCACHE_NOHASHDIR=1
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

BIN=$ROOT/build/fuzz/fuzzers
OUT=$ROOT/build/fuzz
mkdir -p "$OUT/logs"
# Our own checks abort; sanitizers name the fault and stop at the first.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

netns() {  # runs "$@" with only a loopback interface
  if [[ $(id -u) -eq 0 ]]; then
    unshare -n bash -c 'ip link set lo up; exec "$@"' netns "$@"
  else
    unshare -rn bash -c 'ip link set lo up; exec "$@"' netns "$@"
  fi
}

run_one() {  # target
  local t=$1
  local work=$OUT/work/$t findings=$OUT/findings/$t log=$OUT/logs/$t.log
  mkdir -p "$work" "$findings" "fuzz/corpus/$t"
  local rc=0
  netns "$BIN/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  local runs cov ft
  runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo "?")
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo "?")
  if ((rc == 0)); then
    printf '%-14s ok     %6ss  inputs %-10s cov %-6s ft %s\n' "$t" "$seconds" "$runs" "$cov" "$ft"
  else
    printf '%-14s FAILED (exit %s), see %s; input in %s\n' "$t" "$rc" "$log" "$findings"
    grep -E 'ERROR|runtime error|check failed|Test unit written' "$log" | head -5 | sed 's/^/    /'
    return 1
  fi
}

failed=0
running=0
results=$OUT/logs/results.$$
: >"$results"
for t in "${targets[@]}"; do
  if [[ ! -x $BIN/fuzz_$t ]]; then
    echo "$t: no such fuzz target" >&2
    exit 2
  fi
  (run_one "$t" >>"$results" || echo "FAILED $t" >>"$results") &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
grep -v '^FAILED ' "$results" || true
grep -q '^FAILED ' "$results" && failed=1
rm -f "$results"

if ((minimise)); then
  for t in "${targets[@]}"; do
    fresh=$OUT/minimised/$t
    rm -rf "$fresh" && mkdir -p "$fresh"
    netns "$BIN/fuzz_$t" -set_cover_merge=1 -timeout=30 -rss_limit_mb=2560 "$fresh" "fuzz/corpus/$t" "$OUT/work/$t" \
      >"$OUT/logs/$t.merge.log" 2>&1
    rm -rf "fuzz/corpus/$t" && mv "$fresh" "fuzz/corpus/$t"
    echo "$t: corpus minimised to $(ls "fuzz/corpus/$t" | wc -l) inputs"
  done
fi
exit $failed
