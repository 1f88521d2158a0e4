#!/usr/bin/env bash
# Sets up everything, builds the 64-bit Windows client (with the stand-in
# core beside it once built) and starts it under Wine. Without a display it
# runs inside Xvfb. ProgramData is the Wine prefix's own.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/bootstrap.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$(nproc)"
source scripts/wine-env.sh
wine_prepare_prefix
exe=$ROOT/build/win64/OvrinWin7.exe
if [[ -n ${DISPLAY:-} ]]; then
  "$WINE64" "$exe" "$@"
else
  xvfb-run -a -s "-screen 0 1024x768x24" "$WINE64" "$exe" "$@"
fi
status=$?
"$WINESERVER" -k 2>/dev/null || true
exit $status
