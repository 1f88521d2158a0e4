# Helpers of the journeys, sourced by run.sh inside the network namespace.
# Set by run.sh: ROOT, RUN (this run's folder), APP (the client's folder),
# WINE64, PROBE (window_probe.exe), ARTIFACTS, WORLD (the world's folder).
# Each journey runs in a subshell with `set -e`; `die` ends it as failed.

# The accessible names (window texts) the journeys look controls up by, in
# English (the journeys run with LANG=en_US.UTF-8). "a|b" lists the names a
# control may carry depending on its state.
NAME_CONNECT="Connect"
NAME_DISCONNECT="Disconnect"
NAME_PLUS="+|Import|Import subscription"
NAME_MODE="Mode: Rule|Mode: Global|Rule|Global|Mode|Rule / Global"
NAME_LATENCY="Latency Test"
NAME_TESTING="Testing…"
NAME_HIDE_TO_TRAY="Hide to Tray"
NAME_OK="OK"
NAME_AUTO_CONNECT="Connect on launch"
NAME_NO="No|Cancel|Not now"
TITLE_CLOSE_PROMPT="Close Ovrin"

TARGET_URL="http://203.0.113.10:8080/"
TARGET_BODY="ovrin journeys target page"
SUB_BASE="http://127.0.0.1:18080/sub"
INTERNET_SETTINGS='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'

die() {
  echo "    FAIL: $*"
  exit 1
}
note() { echo "    $*"; }

# ---- The probe ----

# probe ARGS...: its output (CR removed) on stdout, its status as ours.
probe() {
  local rc=0
  "$WINE64" "$PROBE" "$@" </dev/null >"$RUN/probe.out" 2>&1 || rc=$?
  tr -d '\r' <"$RUN/probe.out"
  return $rc
}
value() { sed -n "s/^$1=//p" <<<"$2" | head -1; }
state_value() { value "$1" "$(probe state || true)"; }

# wait_for SECONDS DESCRIPTION COMMAND...: polls every 0.2 s.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || die "waited ${seconds}s for: $what"
    sleep 0.2
  done
}

state_is() { [[ $(state_value "$1") == "$2" ]]; }
top_row_beyond() { (($(state_value top) > $1)); }
no_dialog() { ! probe state | grep -q '^dialog='; }
proxy_is() { [[ $(proxy_value "$1") == "$2" ]]; }
selector_is() { [[ $(core_selected 2>/dev/null) == *"$1" ]]; }
port_closed() { ! port_open "$1"; }
client_exited() { grep -q '^exit=' "$RUN/exit.out" 2>/dev/null; }
control_shown() { probe find "*" "$1" >/dev/null; }
dialog_open() { probe state | grep -q "^dialog=$1"; }
dialog_gone() { ! dialog_open "$1"; }
not_shown() { ! control_shown "$1"; }
# set_dpi DPI: the display scale Wine gives windows started afterwards.
set_dpi() {
  "$WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f </dev/null >/dev/null 2>&1 ||
    die "could not set the DPI to $1"
}
window_visible() { [[ $(state_value visible) == "$1" ]]; }
# The status line's text (its accessible name) starts with the connection state.
status_shown() { probe controls | awk -F'\t' '$2 == "id=1010" {print $5}' | grep -q "^$1 "; }
# The notice line is shown and carries a text.
notice_shown() { probe controls | awk -F'\t' '$2 == "id=1014" && $3 == "visible=1" && $5 != "" {f = 1} END {exit !f}'; }

# click_point X Y: a real click (X pointer, xdotool) there. `mousemove --sync`
# waits for the pointer to move, and when it is already there none comes:
# xdotool then gives up after about 15 s (a second click on one button).
click_point() {
  if [[ $(xdotool getmouselocation) == "x:$1 y:$2 "* ]]; then
    xdotool click 1
  else
    xdotool mousemove --sync "$1" "$2" click 1
  fi
}

# proxy_change_ms 0|1 COMMAND...: the ms from running COMMAND to the probe
# seeing ProxyEnable read so. The probe is started, and waiting, first: a Wine
# program takes longer to start than the change takes to come.
proxy_change_ms() {
  local want=$1 watcher t0 w out
  shift
  "$WINE64" "$PROBE" wait-proxy "$want" 20000 </dev/null >"$RUN/wait-proxy.out" 2>&1 &
  watcher=$!
  for ((w = 0; w < 1000; w++)); do grep -q waiting "$RUN/wait-proxy.out" && break; sleep 0.01; done
  t0=$(date +%s%3N)
  "$@" || { kill "$watcher" 2>/dev/null; wait "$watcher"; return 1; }
  wait "$watcher" || { tr -d '\r' <"$RUN/wait-proxy.out" >&2; return 1; }
  out=$(tr -d '\r' <"$RUN/wait-proxy.out")
  echo $(($(value at_ms "$out") - t0))
}

# center_of NAMES: "X Y" of the control's centre, or a failure.
center_of() {
  local found
  found=$(probe find "*" "$1") || return 1
  value center "$found" | tr , ' '
}

# click_found ANSWER: a real click at the centre of what a probe found.
click_found() {
  local c
  c=$(value center "$1")
  click_point "${c%,*}" "${c#*,}"
}

# click NAMES: a real click at the control's centre.
click() {
  local found
  found=$(probe find "*" "$1") || die "no control named \"$1\" ($(probe controls | grep -c .) controls; see window.txt)"
  click_found "$found"
}

# click_at NAMES FRACTION_X: a click inside the control at a fraction of its width.
click_at() {
  local found
  found=$(probe find "*" "$1") || die "no control named \"$1\""
  local x y w h
  IFS=, read -r x y w h <<<"$(value rect "$found")"
  click_point "$(awk -v x="$x" -v w="$w" -v f="$2" 'BEGIN{print int(x + w * f)}')" "$((y + h / 2))"
}

# click_field: a click into the first empty edit field, dialogs first (X gives
# the keyboard to a window when it is clicked; there is no window manager).
click_field() {
  local found
  found=$(probe find Edit "") || die "no empty edit field"
  click_found "$found"
}

click_row() {
  local found
  found=$(probe row "$1") || die "no row $1"
  click_found "$found"
}

# ---- The client ----

# new_programdata: a fresh ProgramData for this journey in $PD ($WPD as Wine sees it).
new_programdata() {
  PD=$RUN/pd-$JOURNEY
  WPD="Z:${PD//\//\\}"
  rm -rf "$PD"
  mkdir -p "$PD/nr-svc/p"
}

# store_subscription TOKEN [NODE_INDEX] [MODE]: the world's profile stored as
# an earlier import would have left it.
store_subscription() {
  local token=$1 index=${2:-0} mode=${3:-rule}
  curl -s -m 10 "$SUB_BASE/$token" >"$PD/nr-svc/p/store.dat" || die "world: no profile"
  python3 - "$PD" "$SUB_BASE/$token" "$index" "$mode" <<'PY'
import json, sys
pd, link, index, mode = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
profile = json.load(open(f"{pd}/nr-svc/p/store.dat", encoding="utf-8"))
tags = [o["tag"] for o in profile["outbounds"] if o["type"] != "direct"]
prefs = {"mode": mode, "node": tags[index], "last_subscription_url": link, "account_expire": "2030-01-31",
         "auto_connect_on_launch": False}
json.dump(prefs, open(f"{pd}/nr-svc/prefs.json", "w", encoding="utf-8"), ensure_ascii=False)
PY
}

# launch: starts the client (a probe waits for its exit code in the
# background) and waits for its painted window.
launch() {
  local exe="Z:${APP//\//\\}\\OvrinWin7.exe"
  rm -f "$RUN/exit.out"
  # The resume window lets the keep-alive journey post a wake-up.
  (OVRIN_RESUME_WINDOW=1 "$WINE64" "$PROBE" run "$exe" "$WPD" 3600000 </dev/null >"$RUN/exit.out" 2>&1 &)
  local out
  out=$(probe wait-painted 60000) || die "no main window: $out"
  [[ $(value rows "$out") != "" ]] || die "no node table: $out"
}

# second_start: a second start of the program; its exit status line.
second_start() {
  probe run "Z:${APP//\//\\}\\OvrinWin7.exe" "$WPD" 30000
}

client_exit() { tr -d '\r' <"$RUN/exit.out" 2>/dev/null | sed -n 's/^exit=//p'; }

# Linux pids of this run's Wine processes (their command lines hold the run
# folder's name, as a Unix or a Windows path) whose command line also holds
# the text; the probe itself, which names the client in its arguments, is left out.
pids_of() {
  local p line run
  run=$(basename "$RUN")
  for p in /proc/[0-9]*; do
    line=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline") || continue
    [[ $line == *"$run"* && $line == *"$1"* && $line != *window_probe* ]] && echo "${p#/proc/}"
  done
  return 0
}
client_pids() { pids_of OvrinWin7.exe | while read -r p; do
  tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline" | grep -q -- '--proxy-watch' || echo "$p"
done; }
core_pids() { pids_of sing-box.exe; }
watchdog_pids() { pids_of --proxy-watch; }

# stop_client: closes the window (a close from outside), then ends what is
# left of this run's client and core, by pid.
stop_client() {
  probe close >/dev/null 2>&1 || true
  local p
  for p in $(client_pids) $(core_pids) $(watchdog_pids); do
    kill -9 "$p" 2>/dev/null || true
  done
}

# ---- What a user checks ----

proxy_value() { value "$1" "$(probe proxy)"; }
through_proxy() { curl -s -m 10 -x http://127.0.0.1:7890 "$TARGET_URL"; }
upstream_hits() { grep -c '"dest": "203.0.113.10:8080"' "$WORLD/upstream-$1.log" 2>/dev/null || true; }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
intent() { tr -d ' \r\n' <"$PD/nr-svc/proxy_session_intent.json" 2>/dev/null; }
app_log() { cat "$PD/Ovrin/logs/app.log" 2>/dev/null; }
fetches() { curl -s http://127.0.0.1:18099/fetches | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))'; }

# traffic_via A|B: a request through 7890 reaches the target through that upstream.
traffic_via() {
  local before
  before=$(upstream_hits "$1")
  local body
  body=$(through_proxy) || die "no answer through 127.0.0.1:7890"
  [[ $body == "$TARGET_BODY" ]] || die "through 7890 came: $body"
  (($(upstream_hits "$1") > before)) || die "the request did not pass upstream $1"
}

# connected: launch with a stored subscription, click Connect, wait for the proxy.
connected() {
  store_subscription good01 "${1:-0}" "${2:-rule}"
  launch
  click "$NAME_CONNECT"
  probe wait-proxy 1 20000 >/dev/null || die "ProxyEnable never became 1; $(probe state | grep dialog || true)"
  wait_for 10 "the button reads Disconnect" control_shown "$NAME_DISCONNECT"
}

# The core's selector, read through its control API with the session's secret.
core_selected() {
  local secret
  secret=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["experimental"]["clash_api"]["secret"])' \
    "$PD/nr-svc/c/work.json")
  # The whole table: the stand-in core answers GET only on /proxies.
  curl -s -m 5 -H "Authorization: Bearer $secret" http://127.0.0.1:9090/proxies |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["proxies"]["ovrin-active"]["now"])'
}

# ---- Artifacts ----

# screenshot NAME: the main window's client area once nothing is left to
# paint, as build/artifacts/journeys/screens/NAME.png (Xvfb has no window
# manager, so the client area is what a user sees inside the frame).
screenshot() {
  local out
  out=$(probe wait-painted 10000) || die "no painted window for the screenshot $1: $out"
  local origin
  origin=$(value origin "$out")
  mkdir -p "$ARTIFACTS/screens"
  import -window root "$RUN/screen.png" || die "import failed"
  convert "$RUN/screen.png" -crop "$(value client "$out")+${origin%,*}+${origin#*,}" +repage \
    "$ARTIFACTS/screens/$1.png" || die "convert failed"
}

# dialog_screenshot TITLE NAME: the client area of the open dialog of that
# title (Xvfb has no window manager to draw frames) as
# build/artifacts/journeys/screens/NAME.png.
dialog_screenshot() {
  local out
  out=$(probe dialog "$1") || die "no dialog \"$1\" for the screenshot $2"
  local rect x y
  rect=$(value client "$out")
  IFS=, read -r x y _ <<<"$rect"
  sleep 0.5  # the dialog's first paint
  mkdir -p "$ARTIFACTS/screens"
  import -window root "$RUN/screen.png" || die "import failed"
  convert "$RUN/screen.png" -crop "${rect##*,}+$x+$y" +repage "$ARTIFACTS/screens/$2.png" || die "convert failed"
}

# port_tools_report_listener EXE PORT: Wine's netstat lists no listeners and
# its tasklist prints nothing for a filter, so the port tools the client runs
# from system32 become the probe's stand-ins, reporting EXE (a running
# Windows program) as listening on PORT, for programs started afterwards.
port_tools_report_listener() {
  local sys32=$WINEPREFIX/drive_c/windows/system32 pid tool
  pid=$(probe winpid "$1") || die "no running $1"
  for tool in netstat tasklist; do
    [[ -f $sys32/$tool.exe.wine ]] || mv "$sys32/$tool.exe" "$sys32/$tool.exe.wine"
    cp "$RUN/window_probe.exe" "$sys32/$tool.exe"
  done
  # Wine prefers its built-in programs to files of the same name.
  export WINEDLLOVERRIDES="netstat.exe=n;tasklist.exe=n"
  mkdir -p "$WINEPREFIX/drive_c/port-tools"
  printf '\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State           PID\r\n  TCP    127.0.0.1:%s         0.0.0.0:0              LISTENING       %s\r\n' \
    "$2" "$pid" >"$WINEPREFIX/drive_c/port-tools/netstat.txt"
  printf '"%s","%s","Console","1","10,000 K"\r\n' "$1" "$pid" >"$WINEPREFIX/drive_c/port-tools/tasklist.txt"
}

# port_tools_report_nothing: Wine's own port tools back.
port_tools_report_nothing() {
  local sys32=$WINEPREFIX/drive_c/windows/system32 tool
  rm -rf "$WINEPREFIX/drive_c/port-tools"
  for tool in netstat tasklist; do
    [[ -f $sys32/$tool.exe.wine ]] && mv -f "$sys32/$tool.exe.wine" "$sys32/$tool.exe"
  done
  return 0
}

collect_artifacts() {
  local dir=$ARTIFACTS/$JOURNEY PD=$RUN/pd-$JOURNEY
  mkdir -p "$dir"
  import -window root "$dir/screen.png" 2>/dev/null || true
  cp "$PD/Ovrin/logs/app.log" "$PD/Ovrin/logs/core.log" "$dir/" 2>/dev/null || true
  probe proxy >"$dir/registry.txt" 2>&1 || true
  "$WINE64" reg query "$INTERNET_SETTINGS" </dev/null >>"$dir/registry.txt" 2>&1 || true
  { probe state; echo; probe controls; } >"$dir/window.txt" 2>&1 || true
  cp "$WORLD"/*.log "$dir/" 2>/dev/null || true
  echo "    artifacts: ${dir#"$ROOT"/}"
}
