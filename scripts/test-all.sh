#!/usr/bin/env bash
# Sets up everything and runs the whole suite: native tests (plain and
# ASan/UBSan), the win64 build and its tests under wine64, the win32 build.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/bootstrap.sh
# Paths relative to the checkout, so a clone elsewhere reuses the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=1

jobs=$(nproc)
passed=0
failed=0

run_ctest() {  # preset [extra ctest arguments]
  local preset=$1
  shift
  run_ctest_logged "build/$preset/ctest.log" --preset "$preset" "$@"
}

run_ctest_logged() {  # log ctest-arguments...
  local log=$1
  shift
  local rc=0
  ctest -j"$jobs" --timeout 300 "$@" 2>&1 | tee "$log" || rc=$?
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

echo "== native-tsan (base, session and core)"
# The session's threads under ThreadSanitizer: the lock order and every
# worker's end before what it uses goes.
cmake --preset native-tsan >/dev/null
cmake --build --preset native-tsan -j"$jobs" --target base_tests session_tests session_core_tests core_tests core_session_tests standin_core session_test_child
for dir in base session core; do
  run_ctest_logged "build/native-tsan/ctest-$dir.log" --test-dir "build/native-tsan/tests/$dir" --output-on-failure
done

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

echo "== win32"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs"
bash scripts/check-win32-exe.sh build/win32 && passed=$((passed + 1)) || failed=$((failed + 1))

echo "summary: $passed passed, $failed failed"
((failed == 0))
