# Brings the journeys' world up and down; sourced by tests/journeys/run.sh
# and bench/figures.sh after lib.sh. Expects ROOT and BUILD (the win64 build).

# world_enter_namespace SCRIPT ARGS...: checks the build, then runs SCRIPT
# again inside a network namespace of its own (we are root there); returns
# only when already inside.
world_enter_namespace() {
  [[ -n ${OVRIN_IN_JOURNEY_NS:-} ]] && return 0
  local f
  for f in OvrinWin7.exe sing-box.exe; do
    [[ -f $BUILD/$f ]] || { echo "journeys: $BUILD/$f missing; build the win64 preset first"; exit 2; }
  done
  [[ -n $(find "$BUILD" -maxdepth 3 -name window_probe.exe -print -quit) ]] ||
    { echo "journeys: window_probe.exe missing under $BUILD; build the win64 preset first"; exit 2; }
  command -v xdotool >/dev/null || { echo "journeys: xdotool missing; run scripts/bootstrap.sh"; exit 2; }
  export OVRIN_IN_JOURNEY_NS=1
  exec unshare -n bash "$@"
}

# world_up: loopback and the "public" target address, a run folder with the
# client beside the stand-in core and dev-endpoints.json, Xvfb, a throw-away
# Wine prefix and the loopback servers. Sets RUN, APP, WORLD, PROBE, DISPLAY.
world_up() {
  ip link set lo up
  ip addr add 203.0.113.10/32 dev lo
  mkdir -p "$ROOT/build/journeys" "$ARTIFACTS"
  RUN=$(mktemp -d "$ROOT/build/journeys/run.XXXXXX")
  APP=$RUN/app
  WORLD=$RUN/world
  mkdir -p "$APP" "$WORLD"
  # The client as it ships: without its debug sections, which Wine would
  # otherwise read into private memory at every start (70 MB as built).
  # OVRIN_JOURNEYS_CLIENT names another build of the client to compare.
  local client=${OVRIN_JOURNEYS_CLIENT:-$BUILD/OvrinWin7.exe}
  if [[ -n ${OVRIN_JOURNEYS_UNSTRIPPED:-} ]]; then
    cp "$client" "$APP/OvrinWin7.exe"
  else
    x86_64-w64-mingw32-strip -o "$APP/OvrinWin7.exe" "$client"
  fi
  cp "$BUILD/sing-box.exe" "$APP/"
  cp "$(find "$BUILD" -maxdepth 3 -name window_probe.exe -print -quit)" "$RUN/"
  PROBE="Z:${RUN//\//\\}\\window_probe.exe"
  cat >"$APP/dev-endpoints.json" <<'EOF'
{"ali_resolver": "127.0.0.1:15353", "tencent_resolver": "127.0.0.1:15354",
 "rule_set_base": "http://127.0.0.1:18081", "latency_url": "http://127.0.0.1:18082/generate_204",
 "whatsapp_page": "http://127.0.0.1:18082/whatsapp", "google_page": "http://127.0.0.1:18082/google"}
EOF
  WORLD_PIDS=()

  # A display of our own: Xvfb picks a free number and tells it on fd 3.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$RUN/display" 2>"$RUN/xvfb.log" &
  WORLD_PIDS+=($!)
  local _
  for _ in $(seq 100); do [[ -s $RUN/display ]] && break; sleep 0.1; done
  export DISPLAY=:$(tr -d '\n' <"$RUN/display")

  # English texts: the journeys compare what the window shows.
  export LANG=C.UTF-8
  unset LC_ALL LC_MESSAGES
  export OVRIN_HTTP_VERIFY_CODE=5eed1e55
  export WINEPREFIX=$RUN/prefix
  source "$ROOT/scripts/wine-env.sh"
  wine_start
  probe ready >/dev/null || { echo "journeys: the Wine desktop did not come up"; exit 1; }
  # Wine ends the desktop about a second after its last program; a client
  # started in that second got no window ("create window: Invalid window
  # handle"). A program of ours keeps it up for the whole run.
  "$WINE64" "$PROBE" hold </dev/null >/dev/null 2>&1 &
  WORLD_PIDS+=($!)

  python3 "$ROOT/tests/journeys/world.py" "$WORLD" --verify "$OVRIN_HTTP_VERIFY_CODE" \
    --rulesets "$BUILD/bundled_rulesets" >"$WORLD/world.out" 2>&1 &
  WORLD_PIDS+=($!)
  for _ in $(seq 100); do [[ -f $WORLD/world.ready ]] && break; sleep 0.1; done
  [[ -f $WORLD/world.ready ]] || { echo "journeys: the loopback world did not start: $(cat "$WORLD/world.out")"; exit 1; }
}

# world_down: ends what this run started, by pid, and removes the run folder
# (the prefix alone is some 700 MB).
world_down() {
  stop_client >/dev/null 2>&1
  wine_stop
  local p
  for p in "${WORLD_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  # What a dead wineserver leaves behind (the probe that waited for the
  # client's exit, the prefix's services): every process still naming this
  # run's folder in its command line or its Wine prefix, by pid.
  local q line env
  for q in /proc/[0-9]*; do
    [[ ${q#/proc/} == "$$" ]] && continue
    line=$(tr '\0' ' ' 2>/dev/null <"$q/cmdline") || continue
    env=$(tr '\0' '\n' 2>/dev/null <"$q/environ" | grep '^WINEPREFIX=') || env=""
    [[ $line == *"$(basename "$RUN")"* || $env == "WINEPREFIX=$RUN/"* ]] && kill -9 "${q#/proc/}" 2>/dev/null
  done
  rm -rf "$RUN"
}
