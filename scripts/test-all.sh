#!/usr/bin/env bash
# Sets up everything and runs the whole suite: native tests (plain and
# ASan/UBSan), the base, session, core and ui tests under TSan, a short run of
# every fuzz target, the win64 build and its tests under wine64, the
# whole-program journeys (tests/journeys), the win32 build, and the portable
# tests as 32-bit x86 programs under qemu-i386.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/bootstrap.sh
# Paths relative to the checkout, so a clone elsewhere reuses the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=1

jobs=$(nproc)
passed=0
failed=0
notrun_journeys=""

# A command that ctest runs inside (the i386 stage's namespaces), or none.
ctest_wrapper=()

run_ctest() {  # preset [extra ctest arguments]
  local preset=$1
  shift
  run_ctest_logged "build/$preset/ctest.log" --preset "$preset" "$@"
}

run_ctest_logged() {  # log ctest-arguments...
  local log=$1
  shift
  local rc=0
  "${ctest_wrapper[@]}" ctest -j"$jobs" --timeout 300 "$@" 2>&1 | tee "$log" || rc=$?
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

echo "== native-tsan (base, session, core and ui)"
# The session's threads under ThreadSanitizer: the lock order, and every
# worker ending before what it uses goes.
cmake --preset native-tsan >/dev/null
cmake --build --preset native-tsan -j"$jobs" --target base_tests session_tests session_core_tests \
  session_system_proxy_tests session_zh_texts_tests session_clash_api_tests core_tests core_session_tests core_latency_tests \
  standin_core session_test_child OvrinWin7 ui_tests ui_backend_tests ovrin_assetgen
for dir in base session core ui; do
  run_ctest_logged "build/native-tsan/ctest-$dir.log" --test-dir "build/native-tsan/tests/$dir" --output-on-failure
done

echo "== fuzz"
# Every fuzz target for a few seconds from its kept corpus: a finding fails
# the run (fuzz/run.sh --seconds 600 runs them for longer on demand).
fuzz_log=build/fuzz-ci.log
rc=0
bash fuzz/run.sh --seconds 10 --jobs "$jobs" 2>&1 | tee "$fuzz_log" || rc=$?
fuzz_ok=$(grep -cE '^[a-z_]+ +ok ' "$fuzz_log" || true)
fuzz_failed=$(grep -cE '^[a-z_]+ +FAILED ' "$fuzz_log" || true)
passed=$((passed + fuzz_ok))
failed=$((failed + fuzz_failed))
if ((rc != 0 && fuzz_failed == 0)); then
  failed=$((failed + 1))  # the build or the script itself failed
fi

echo "== win64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$jobs"
# A throw-away prefix for every run, so no state leaks between runs.
export WINEPREFIX=$ROOT/build/wine-test-prefix
rm -rf "$WINEPREFIX"
source scripts/wine-env.sh
trap wine_stop EXIT
wine_start
# A test that fails under Wine gets one more run, and is named below: Wine
# itself fails now and then (a program that never starts, a process start
# refused under load), seen about twice in 700 runs of single tests. A
# test that fails twice fails the run.
run_ctest win64 --repeat until-pass:2
again=$(grep -oE 'Test +#[0-9]+: [^ ]+ \.+\*\*\*(Failed|Timeout|Exception)' build/win64/ctest.log |
  sed -E 's/.*: ([^ ]+) .*/\1/' | sort -u | tr '\n' ' ' || true)
[[ -z $again ]] || echo "win64: failed once under Wine, passed when run again: $again"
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
# A release build refuses to configure without a verify code; this is a test
# code, not the one the shipped servers send.
cmake --preset win32 -DOVRIN_SUBSCRIPTION_VERIFY_CODE=0badc0de >/dev/null
cmake --build --preset win32 -j"$jobs"
bash scripts/check-win32-exe.sh build/win32 && passed=$((passed + 1)) || failed=$((failed + 1))

echo "== i386"
# The shipped exe's data model (32-bit pointers, size_t and long): the
# portable tests as static 32-bit Linux programs under qemu-i386, in
# namespaces where 32-bit programs start like native ones (see the script).
i386_start=$SECONDS
cmake --preset i386 >/dev/null
cmake --build --preset i386 -j"$jobs"
ctest_wrapper=(bash scripts/i386-sandbox.sh)
run_ctest i386
ctest_wrapper=()
echo "i386: build and tests took $((SECONDS - i386_start)) s"

[[ -z $notrun_journeys ]] || echo "journeys $notrun_journeys"
echo "summary: $passed passed, $failed failed"
((failed == 0))
