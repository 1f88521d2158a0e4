#!/usr/bin/env bash
# Checks that the shipped exe is a 32-bit GUI PE with our version resource
# and manifest, that it needs no MinGW DLLs nor Media Foundation, that its threads reserve the
# stack we chose (1 MiB each; see OVRIN_THREAD_STACK_RESERVE), that it is
# stripped and within 3 MiB, and that it holds no development endpoints seam.
set -euo pipefail
dir=$1
exe=$dir/OvrinWin7.exe
[[ -f $exe ]] || { echo "check-win32: $exe missing"; exit 1; }
desc=$(file -b "$exe")
[[ $desc == *"PE32 executable (GUI) Intel 80386"* ]] || { echo "check-win32: unexpected type: $desc"; exit 1; }
if i686-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
  echo "check-win32: links MinGW runtime DLLs"; exit 1
fi
# Windows 7 N/KN has no Media Foundation unless its feature pack is installed:
# the camera loads it at run time, so the exe must not import it.
if i686-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: (mfplat|mf|mfreadwrite)\.dll'; then
  echo "check-win32: imports Media Foundation"; exit 1
fi
reserve=$(i686-w64-mingw32-objdump -p "$exe" | awk '/^SizeOfStackReserve/ {print $2}')
[[ $reserve == 00100000 ]] || { echo "check-win32: stack reserve is 0x$reserve, want 0x00100000"; exit 1; }
# Version resource strings are UTF-16 in the file.
strings -el "$exe" | grep -qx '4.7.0.0' || { echo "check-win32: version 4.7.0.0 missing"; exit 1; }
grep -q 'permonitorv2' "$exe" || { echo "check-win32: manifest missing"; exit 1; }
if i686-w64-mingw32-objdump -h "$exe" | grep -q '\.debug_'; then
  echo "check-win32: not stripped"; exit 1
fi
size=$(stat -c %s "$exe")
((size <= 3 * 1024 * 1024)) || { echo "check-win32: $size bytes, more than 3 MiB"; exit 1; }
# The loopback seam of development builds is not compiled into the shipped exe.
if grep -qa 'dev-endpoints.json' "$exe"; then
  echo "check-win32: contains the development endpoints seam"; exit 1
fi
echo "check-win32: $desc, version 4.7.0.0, manifest present, 1 MiB stack reserve per thread, stripped, $size bytes"
