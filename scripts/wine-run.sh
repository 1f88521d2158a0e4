#!/usr/bin/env bash
# Runs a Windows program under wine64 and passes its output on once it has
# ended. The output goes through files, not straight to our own pipes: Wine's
# console host for the program, and the desktop process (explorer.exe
# /desktop) that the program's first settings broadcast starts, can outlive
# the program and keep copies of those handles open (the desktop process
# lives while any process is on the desktop), and a reader that waits for the
# end of a pipe (ctest, a command substitution) would then wait until its
# time-out.
#   wine-run.sh PROGRAM.exe [ARGS...]
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
/usr/lib/wine/wine64 "$@" </dev/null >"$out" 2>"$err" && rc=0 || rc=$?
cat "$out"
cat "$err" >&2
if [[ $rc -ne 0 && ! -s $out && ! -s $err ]]; then
  echo "wine-run: wine64 ended with code $rc and printed nothing" >&2
fi
exit $rc
