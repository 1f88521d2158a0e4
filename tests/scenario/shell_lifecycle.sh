#!/usr/bin/env bash
# The main window driven as a user drives it, under wine64 and Xvfb: a click
# on the mode picker reaches its handler, Alt+F4 asks before closing, "Hide
# to Tray" hides the window, a second start brings it back and ends itself,
# "Quit" ends the process with exit code 0, and a close from outside (a
# WM_CLOSE from another program) ends it without asking. Screenshots of the
# window and the prompt go to the artifacts folder.
#   shell_lifecycle.sh <OvrinWin7.exe> <window_probe.exe> <artifacts dir>
set -euo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
EXE=$(absolute "$1") PROBE=$(absolute "$2")
mkdir -p "$3"
ARTIFACTS=$(cd "$3" && pwd)
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WORK=$(dirname "$EXE")/scenario-lifecycle
mkdir -p "$WORK"

if [[ -z ${OVRIN_IN_XVFB:-} ]]; then
  export OVRIN_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

export WINEPREFIX=$WORK/wineprefix
source "$ROOT/scripts/wine-env.sh"
wine_start
PD=$(mktemp -d "$WORK/programdata.XXXXXX")
cleanup() {
  "$WINE64" "$PROBE" close >/dev/null 2>&1 || true
  wine_stop
  rm -rf "$PD"
}
trap cleanup EXIT
export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8

mkdir -p "$PD/nr-svc/p"
python3 - "$PD" <<'PY'
import json, sys
pd = sys.argv[1]
tags = ["Hong Kong 01", "Tokyo 02", "Singapore 03"]
outbounds = [{"type": "shadowsocks", "tag": t, "server": "127.0.0.1", "server_port": 20000 + i,
              "method": "aes-128-gcm", "password": "pw"} for i, t in enumerate(tags)]
with open(f"{pd}/nr-svc/p/store.dat", "w", encoding="utf-8") as f:
    json.dump({"outbounds": outbounds}, f)
prefs = {"mode": "rule", "node": tags[0], "auto_connect_on_launch": False}
with open(f"{pd}/nr-svc/prefs.json", "w", encoding="utf-8") as f:
    json.dump(prefs, f)
PY

WEXE="Z:${EXE//\//\\}"
WPD="Z:${PD//\//\\}"
ID_MODE=1016
fail=0
check() {  # description, then the command; its output is kept in $out
  local what=$1
  shift
  if ! "$WINE64" "$PROBE" "$@" >"$WORK/probe.txt" 2>&1; then
    echo "FAIL: $what: $(tr -d '\r' <"$WORK/probe.txt")"
    fail=1
    return 1
  fi
  out=$(tr -d '\r' <"$WORK/probe.txt")
}
value() { sed -n "s/^$1=//p" <<<"$out"; }
# A picture of a window: its rectangle "x,y,wxh" cut from the screen.
shot() {
  local rect=$1 name=$2 x y size
  IFS=',' read -r x y size <<<"$rect"
  import -window root "$WORK/screen.png"
  convert "$WORK/screen.png" -crop "${size}+${x}+${y}" +repage "$ARTIFACTS/$name.png"
}

check "launch" launch "$WEXE" "$WPD" || exit 1
pid=$(value pid)
main_rect=$(value window)

# The click reaches the mode picker's handler: the mode changes and is stored.
check "click the mode picker" click $ID_MODE
mode=""
for _ in $(seq 100); do
  check "read the mode picker" text $ID_MODE || break
  mode=$(value text)
  [[ $mode == "Mode: Global" ]] && break
  sleep 0.1
done
[[ $mode == "Mode: Global" ]] || { echo "FAIL: mode picker after the click reads '$mode'"; fail=1; }
stored=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1], encoding="utf-8")).get("mode"))' \
  "$PD/nr-svc/prefs.json" 2>/dev/null || true)
[[ $stored == global ]] || { echo "FAIL: stored mode '$stored'"; fail=1; }
shot "$main_rect" shell-main-global-en

# Alt+F4 is the user's close: it asks.
check "Alt+F4" alt-f4
if check "the close prompt after Alt+F4" dialog "Close Ovrin"; then
  for label in "Hide to Tray" "Quit" "Cancel"; do
    grep -qx "label=$label" <<<"$out" || { echo "FAIL: close prompt has no '$label': $out"; fail=1; }
  done
  shot "$(value window)" shell-close-prompt-en
fi
check "press Hide to Tray" press "Close Ovrin" "Hide to Tray"
check "hidden after Hide to Tray" visible 0
"$WINE64" "$PROBE" check >"$WORK/probe.txt" 2>&1 || { echo "FAIL: not responsive while hidden"; fail=1; }

# A second start wakes the first instance and ends at once.
if check "second start" run "$WEXE" "$WPD" 20000; then
  [[ $(value exit) == 0 ]] || { echo "FAIL: second start exit $(value exit)"; fail=1; }
fi
check "shown again by the second start" visible 1

# Quit from the prompt ends the process cleanly.
check "Alt+F4 again" alt-f4
check "press Quit" press "Close Ovrin" "Quit"
if check "exit after Quit" wait-exit "$pid"; then
  [[ $(value exit) == 0 ]] || { echo "FAIL: exit code after Quit $(value exit)"; fail=1; }
fi

# A close from another program does not ask: the process ends with 0.
check "launch again" launch "$WEXE" "$WPD" || exit 1
check "external close" close
[[ $(value exit) == 0 ]] || { echo "FAIL: external close: $out"; fail=1; }

((fail == 0)) && echo "shell lifecycle: all checks passed"
exit $fail
