#!/usr/bin/env bash
# Runs the whole-program journeys against the win64 build under wine64:
#
#   tests/journeys/run.sh [JOURNEY ...]      all journeys, or the ones named
#   tests/journeys/run.sh --list             the journeys and what each still needs
#
# Inside a network namespace of its own (only loopback up, plus the "public"
# target address 203.0.113.10 on lo) it starts Xvfb, a throw-away Wine
# prefix, the loopback world (tests/journeys/world.py) and runs the journeys
# one after another, each with a fresh ProgramData. A journey that waits for
# a feature (NEEDS in journeys.sh) is reported as not run; OVRIN_JOURNEYS_ALL=1
# runs it anyway. On a failure the screenshot, app.log, core.log, the
# registry values and the world's logs land in build/artifacts/journeys/<journey>/;
# measured figures are appended to build/artifacts/journeys/figures.txt.
# The last line is "journeys: N passed, N failed, N not run".
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/tests/journeys
BUILD=${OVRIN_JOURNEYS_BUILD:-$ROOT/build/win64}
ARTIFACTS=$ROOT/build/artifacts/journeys
source "$HERE/lib.sh"
source "$HERE/journeys.sh"
source "$HERE/world.sh"

if [[ ${1:-} == --list ]]; then
  for j in "${JOURNEYS[@]}"; do printf '%-20s %s\n' "$j" "${NEEDS[$j]:-enabled}"; done
  exit 0
fi

selected=("$@")
((${#selected[@]})) || selected=("${JOURNEYS[@]}")
for j in "${selected[@]}"; do
  declare -F "journey_$j" >/dev/null || { echo "unknown journey: $j (see --list)"; exit 2; }
done

runnable=0
for j in "${selected[@]}"; do [[ -n ${NEEDS[$j]:-} && -z ${OVRIN_JOURNEYS_ALL:-} ]] || runnable=1; done
if ((!runnable)); then
  # Nothing to run: no namespace, display or prefix needed for the report.
  for j in "${selected[@]}"; do echo "-- $j: not run (needs ${NEEDS[$j]})"; done
  echo "not run: ${selected[*]}"
  echo "journeys: 0 passed, 0 failed, ${#selected[@]} not run"
  exit 0
fi

world_enter_namespace "$0" "${selected[@]}"
world_up
trap world_down EXIT

passed=0 failed=0 notrun=()
for JOURNEY in "${selected[@]}"; do
  need=${NEEDS[$JOURNEY]:-}
  if [[ -n $need && -z ${OVRIN_JOURNEYS_ALL:-} ]]; then
    echo "-- $JOURNEY: not run (needs $need)"
    notrun+=("$JOURNEY")
    continue
  fi
  echo "-- $JOURNEY"
  rm -rf "${ARTIFACTS:?}/$JOURNEY"
  # A failed journey gets one more try: Wine 8's server has died on an
  # assertion (server/sock.c) while a core restarted, about once in twenty
  # runs. The first failure's artifacts stay, and the retry is printed.
  for attempt in 1 2; do
    started=$SECONDS
    (set -e; "journey_$JOURNEY")
    rc=$?
    if ((rc == 0)); then
      echo "   passed ($((SECONDS - started)) s)$( ((attempt == 2)) && echo ', on the second try')"
      passed=$((passed + 1))
    else
      echo "   failed ($((SECONDS - started)) s)"
      ((attempt == 1)) && collect_artifacts
      ((attempt == 2)) && failed=$((failed + 1))
    fi
    stop_client
    probe proxy-reset >/dev/null || true
    ((rc == 0)) && break
  done
done

if ((${#notrun[@]})); then echo "not run: ${notrun[*]}"; fi
echo "journeys: $passed passed, $failed failed, ${#notrun[@]} not run"
((failed == 0))
