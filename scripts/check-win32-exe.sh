#!/usr/bin/env bash
# Checks that the shipped exe is a 32-bit GUI PE with our version resource
# and manifest, that it needs no MinGW DLLs, and that its threads reserve
# the stack we chose (1 MiB each; see OVRIN_THREAD_STACK_RESERVE).
set -euo pipefail
dir=$1
exe=$dir/OvrinWin7.exe
[[ -f $exe ]] || { echo "check-win32: $exe missing"; exit 1; }
desc=$(file -b "$exe")
[[ $desc == *"PE32 executable (GUI) Intel 80386"* ]] || { echo "check-win32: unexpected type: $desc"; exit 1; }
if i686-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
  echo "check-win32: links MinGW runtime DLLs"; exit 1
fi
reserve=$(i686-w64-mingw32-objdump -p "$exe" | awk '/^SizeOfStackReserve/ {print $2}')
[[ $reserve == 00100000 ]] || { echo "check-win32: stack reserve is 0x$reserve, want 0x00100000"; exit 1; }
# Version resource strings are UTF-16 in the file.
strings -el "$exe" | grep -qx '4.7.0.0' || { echo "check-win32: version 4.7.0.0 missing"; exit 1; }
grep -q 'permonitorv2' "$exe" || { echo "check-win32: manifest missing"; exit 1; }
echo "check-win32: $desc, version 4.7.0.0, manifest present, 1 MiB stack reserve per thread"
