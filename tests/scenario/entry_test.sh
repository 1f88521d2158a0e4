#!/usr/bin/env bash
# The process entry as a user meets it: --version prints the title and
# touches nothing; a desktop start creates the data folders and the log.
# Usage: entry_test.sh EXE (a .exe runs under wine64 with its own ProgramData)
set -euo pipefail
exe=$1
wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-run.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pd=$work/pd
mkdir -p "$pd"

run() {  # run the exe with ProgramData=$pd and the given arguments
  if [[ $exe == *.exe ]]; then
    local winpd
    winpd="Z:$(sed 's|/|\\|g' <<<"$pd")"
    "$wine_run" cmd /c "set ProgramData=$winpd&& $(sed 's|/|\\|g' <<<"Z:$exe") $*"
  else
    ProgramData=$pd "$exe" "$@"
  fi
}

fail() { echo "FAIL: $*"; exit 1; }

out=$(run --version | od -c | head -3)
want=$(printf 'OvrinWin7 4.7.0\n' | od -c | head -3)
if [[ $exe == *.exe ]]; then
  # cmd /c turns the line break into CR LF on its way out of the console.
  want=$(printf 'OvrinWin7 4.7.0\r\n' | od -c | head -3)
  [[ $out == "$want" ]] || want=$(printf 'OvrinWin7 4.7.0\n' | od -c | head -3)
fi
[[ $out == "$want" ]] || fail "--version printed: $out"
[[ -z $(ls -A "$pd") ]] || fail "--version created files: $(ls -A "$pd")"
echo "ok: --version"

run >/dev/null 2>&1 || fail "desktop start exited non-zero"
for d in nr-svc/p nr-svc/r nr-svc/c nr-svc/rs Ovrin/logs; do
  [[ -d $pd/$d ]] || fail "missing folder $d"
done
log=$pd/Ovrin/logs/app.log
[[ -f $log ]] || fail "no app.log"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} startup NewApp [0-9.]+(ms|s|µs)$' "$log" \
  || fail "no startup line: $(cat "$log")"
echo "ok: desktop start created the data folders and logged: $(grep 'startup NewApp' "$log")"
