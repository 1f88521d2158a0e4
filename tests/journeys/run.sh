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

if [[ ${1:-} == --list ]]; then
  for j in "${JOURNEYS[@]}"; do printf '%-20s %s\n' "$j" "${NEEDS[$j]:-enabled}"; done
  exit 0
fi

selected=("$@")
((${#selected[@]})) || selected=("${JOURNEYS[@]}")
for j in "${selected[@]}"; do
  declare -F "journey_$j" >/dev/null || { echo "unknown journey: $j (see --list)"; exit 2; }
done

if [[ -z ${OVRIN_IN_JOURNEY_NS:-} ]]; then
  for f in OvrinWin7.exe sing-box.exe window_probe.exe; do
    [[ -n $(find "$BUILD" -maxdepth 3 -name "$f" -print -quit) ]] ||
      { echo "journeys: $f missing under $BUILD; build the win64 preset first"; exit 2; }
  done
  command -v xdotool >/dev/null || { echo "journeys: xdotool missing; run scripts/bootstrap.sh"; exit 2; }
  export OVRIN_IN_JOURNEY_NS=1
  exec unshare -n bash "$0" "${selected[@]}"
fi

# ---- Inside the namespace ----
ip link set lo up
ip addr add 203.0.113.10/32 dev lo

mkdir -p "$ROOT/build/journeys" "$ARTIFACTS"
RUN=$(mktemp -d "$ROOT/build/journeys/run.XXXXXX")
APP=$RUN/app
WORLD=$RUN/world
mkdir -p "$APP" "$WORLD"
cp "$BUILD/OvrinWin7.exe" "$BUILD/sing-box.exe" "$APP/"
PROBE_UNIX=$(find "$BUILD" -maxdepth 3 -name window_probe.exe -print -quit)
cp "$PROBE_UNIX" "$RUN/"
PROBE="Z:${RUN//\//\\}\\window_probe.exe"
cat >"$APP/dev-endpoints.json" <<'EOF'
{"ali_resolver": "127.0.0.1:15353", "tencent_resolver": "127.0.0.1:15354",
 "rule_set_base": "http://127.0.0.1:18081", "latency_url": "http://127.0.0.1:18082/generate_204",
 "whatsapp_page": "http://127.0.0.1:18082/whatsapp", "google_page": "http://127.0.0.1:18082/google"}
EOF

pids=()
cleanup() {
  stop_client >/dev/null 2>&1
  wine_stop
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$RUN"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and tells it on fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$RUN/display" 2>"$RUN/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $RUN/display ]] && break; sleep 0.1; done
export DISPLAY=:$(tr -d '\n' <"$RUN/display")

export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
export OVRIN_HTTP_VERIFY_CODE=5eed1e55
export WINEPREFIX=$RUN/prefix
source "$ROOT/scripts/wine-env.sh"
wine_start

python3 "$HERE/world.py" "$WORLD" --verify "$OVRIN_HTTP_VERIFY_CODE" --rulesets "$BUILD/bundled_rulesets" \
  >"$WORLD/world.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -f $WORLD/world.ready ]] && break; sleep 0.1; done
[[ -f $WORLD/world.ready ]] || { echo "journeys: the loopback world did not start: $(cat "$WORLD/world.out")"; exit 1; }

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
  started=$SECONDS
  (set -e; "journey_$JOURNEY")
  rc=$?
  if ((rc == 0)); then
    echo "   passed ($((SECONDS - started)) s)"
    passed=$((passed + 1))
  else
    echo "   failed ($((SECONDS - started)) s)"
    collect_artifacts
    failed=$((failed + 1))
  fi
  stop_client
  probe proxy-reset >/dev/null || true
done

if ((${#notrun[@]})); then echo "not run: ${notrun[*]}"; fi
echo "journeys: $passed passed, $failed failed, ${#notrun[@]} not run"
((failed == 0))
