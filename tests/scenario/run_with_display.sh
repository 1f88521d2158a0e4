#!/usr/bin/env bash
# Runs a Windows program that opens windows: under Xvfb, with a Wine prefix
# of its own beside the program (so the display belongs to this run), and a
# wineserver that is ended afterwards.
#   run_with_display.sh <program.exe> [args...]
set -euo pipefail
if [[ -z ${OVRIN_IN_XVFB:-} ]]; then
  export OVRIN_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
PROGRAM=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
export WINEPREFIX=$(dirname "$PROGRAM")/display-wineprefix
source "$ROOT/scripts/wine-env.sh"
wine_start
trap wine_stop EXIT
"$WINE64" "$PROGRAM" "$@" </dev/null >"$WINEPREFIX.out" 2>&1 && rc=0 || rc=$?
tr -d '\r' <"$WINEPREFIX.out"
exit $rc
