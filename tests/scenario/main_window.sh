#!/usr/bin/env bash
# Starts OvrinWin7.exe under wine64 and Xvfb with a throw-away ProgramData
# holding a stored subscription of twelve nodes, once in English and once in
# Chinese; checks the window's client size, row count and responsiveness,
# keeps a screenshot of each under the artifacts folder and closes it.
#   main_window.sh <OvrinWin7.exe> <window_probe.exe> <artifacts dir>
set -euo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
EXE=$(absolute "$1") PROBE=$(absolute "$2")
mkdir -p "$3"
ARTIFACTS=$(cd "$3" && pwd)
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WORK=$(dirname "$EXE")/scenario
mkdir -p "$WORK"

if [[ -z ${OVRIN_IN_XVFB:-} ]]; then
  export OVRIN_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

# A prefix of our own, so this display's desktop belongs to this run.
export WINEPREFIX=$WORK/wineprefix
source "$ROOT/scripts/wine-env.sh"
wine_start
PD=$(mktemp -d "$WORK/programdata.XXXXXX")
cleanup() {
  "$WINE64" "$PROBE" close >/dev/null 2>&1 || true
  wine_stop
  [[ -n ${OVRIN_KEEP_PD:-} ]] || rm -rf "$PD"
}
trap cleanup EXIT

mkdir -p "$PD/nr-svc/p"
python3 - "$PD" <<'PY'
import json, sys
pd = sys.argv[1]
tags = ["🇭🇰 香港 01", "🇯🇵 Tokyo 02 12pt3m45", "ab12cd-🇺🇸 Los Angeles", "ab12cd_Singapore SG 04",
        "🇰🇷 Seoul 12pt3m45_vip", "Frankfurt DE 06", "🇬🇧 London 07", "relay Tokyo-USA", "🇹🇭 Bangkok",
        "Moscow ru 12pt3m45", "🇧🇷 São Paulo", "日本 东京 12"]
outbounds = [{"type": "shadowsocks", "tag": t, "server": "127.0.0.1", "server_port": 20000 + i,
              "method": "aes-128-gcm", "password": "pw"} for i, t in enumerate(tags)]
outbounds.append({"type": "direct", "tag": "direct"})
with open(f"{pd}/nr-svc/p/store.dat", "w", encoding="utf-8") as f:
    json.dump({"outbounds": outbounds}, f, ensure_ascii=False)
prefs = {"mode": "rule", "node": tags[1], "last_subscription_url": "http://127.0.0.1:18080/sub/ab12cd",
         "account_expire": "2027-01-31", "auto_connect_on_launch": False}
with open(f"{pd}/nr-svc/prefs.json", "w", encoding="utf-8") as f:
    json.dump(prefs, f, ensure_ascii=False)
PY

# Wine maps the Linux root to drive Z:.
WEXE="Z:${EXE//\//\\}"
WPD="Z:${PD//\//\\}"
fail=0
for lang in en zh; do
  case $lang in
    en) export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 ;;
    zh) export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 ;;
  esac
  # Output goes through files: a pipe could be held open by Wine's helpers.
  "$WINE64" "$PROBE" launch "$WEXE" "$WPD" >"$WORK/probe.txt" 2>&1 || { cat "$WORK/probe.txt"; exit 1; }
  out=$(tr -d '\r' <"$WORK/probe.txt")
  echo "[$lang] $out" | tr '\n' ' '; echo
  value() { sed -n "s/^$1=//p" <<<"$out"; }
  [[ $(value client) == 492x510 ]] || { echo "[$lang] client size $(value client), want 492x510"; fail=1; }
  [[ $(value rows) == 12 ]] || { echo "[$lang] rows $(value rows), want 12"; fail=1; }
  echo "$(date -u +%FT%TZ) $lang startup_ms=$(value startup_ms)" >>"$ARTIFACTS/startup.txt"
  # The expiry label is laid out for the date it was filled with (about 108 px
  # in English here), not left at the width of the "—" it starts with (56).
  "$WINE64" "$PROBE" controls >"$WORK/probe.txt" 2>&1 || fail=1
  expire_w=$(tr -d '\r' <"$WORK/probe.txt" | awk -F'\t' '$2 == "id=1009" {split($4, r, ","); print r[3]}')
  ((${expire_w:-0} >= 80)) || { echo "[$lang] expiry label ${expire_w:-missing} px wide, want >= 80"; fail=1; }
  # The client area as the user sees it (Xvfb has no window manager to draw a frame).
  IFS=',' read -r cx cy <<<"$(value origin)"
  import -window root "$WORK/screen.png"
  convert "$WORK/screen.png" -crop "$(value client)+${cx}+${cy}" +repage "$ARTIFACTS/main-window-$lang.png"
  # Still answering after the screenshot, and the same size.
  "$WINE64" "$PROBE" check >"$WORK/probe.txt" 2>&1 || fail=1
  again=$(tr -d '\r' <"$WORK/probe.txt")
  grep -qx 'client=492x510' <<<"$again" || { echo "[$lang] size changed: $again"; fail=1; }
  "$WINE64" "$PROBE" close >"$WORK/probe.txt" 2>&1 || { echo "[$lang] close: $(cat "$WORK/probe.txt")"; fail=1; }
done
exit $fail
