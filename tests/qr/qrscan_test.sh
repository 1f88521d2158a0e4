#!/usr/bin/env bash
# qrscan as the benchmark and users call it: one line per file, the name, a
# tab, then the text or "ERROR: <error>", exit code 0 even when files fail;
# a non-ASCII file name is opened and printed as given.
# Usage: qrscan_test.sh QRSCAN (a .exe runs under wine64)
set -euo pipefail
exe=$1
wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-run.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

text='https://sub.example.com/api/v1/client/subscribe?token=abc'
printf '%s' "$text" | qrencode -s 6 -o code.png
cp code.png '二维码 扫描.png'
: > empty.png
echo 'not a picture' > notes.png

names=(code.png '二维码 扫描.png' empty.png notes.png missing.png)
if [[ $exe == *.exe ]]; then
  # Wine reads the arguments in the locale's character set: UTF-8 here.
  out=$(LC_ALL=C.UTF-8 "$wine_run" "$exe" "${names[@]}" | tr -d '\r')
else
  out=$("$exe" "${names[@]}")
fi

want=$(printf '%s\t%s\n' \
  code.png "$text" \
  '二维码 扫描.png' "$text" \
  empty.png 'ERROR: image unreadable' \
  notes.png 'ERROR: image unreadable' \
  missing.png 'ERROR: image unreadable')
if [[ $out != "$want" ]]; then
  echo "FAIL: qrscan printed:"; printf '%s\n' "$out"
  echo "want:"; printf '%s\n' "$want"
  exit 1
fi
echo "ok: qrscan, five files"
