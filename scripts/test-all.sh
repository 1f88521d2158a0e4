#!/usr/bin/env bash
# Sets up everything and runs the whole suite: native tests (plain and
# ASan/UBSan), the win64 build and its tests under wine64, the whole-program
# journeys (tests/journeys), the win32 build.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/bootstrap.sh

jobs=$(nproc)
passed=0
failed=0
notrun_journeys=""

run_ctest() {  # preset [extra ctest arguments]
  local preset=$1
  shift
  local log=build/$preset/ctest.log
  local rc=0
  ctest --preset "$preset" -j"$jobs" --timeout 300 "$@" 2>&1 | tee "$log" || rc=$?
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [[ -n $line ]]; then
    local total fail
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - fail))
    failed=$((failed + fail))
  elif ((rc != 0)); then
    failed=$((failed + 1))
  fi
}

echo "== native"
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
run_ctest native

echo "== native-asan"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan -j"$jobs"
run_ctest native-asan

echo "== win64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$jobs"
# A throw-away prefix for every run, so no state leaks between runs.
export WINEPREFIX=$ROOT/build/wine-test-prefix
rm -rf "$WINEPREFIX"
source scripts/wine-env.sh
trap wine_stop EXIT
wine_start
# Wine 8's server occasionally loses a child process's exit under load (seen
# as a hang of a test that passes in a second); such a test gets one retry.
run_ctest win64 --repeat until-pass:2
wine_stop
trap - EXIT

echo "== journeys"
# The whole program under wine64 in a network namespace of its own; journeys
# that still wait for a feature are listed, not counted.
started=$SECONDS
rc=0
bash tests/journeys/run.sh 2>&1 | tee build/journeys.log || rc=$?
line=$(grep -E '^journeys: [0-9]+ passed, [0-9]+ failed, [0-9]+ not run' build/journeys.log | tail -1 || true)
if [[ -n $line ]]; then
  read -r jp jf jn <<<"$(sed -E 's/journeys: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) not run/\1 \2 \3/' <<<"$line")"
  passed=$((passed + jp))
  failed=$((failed + jf))
  ((jn == 0)) || notrun_journeys=$(grep '^not run: ' build/journeys.log | tail -1)
elif ((rc != 0)); then
  failed=$((failed + 1))
fi
echo "journeys stage: $((SECONDS - started)) s"

echo "== win32"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs"
bash scripts/check-win32-exe.sh build/win32 && passed=$((passed + 1)) || failed=$((failed + 1))

[[ -z $notrun_journeys ]] || echo "journeys $notrun_journeys"
echo "summary: $passed passed, $failed failed"
((failed == 0))
