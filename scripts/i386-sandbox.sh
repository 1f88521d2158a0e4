#!/usr/bin/env bash
# Runs a command where the programs of the i386 build run like native ones:
# in user, mount and network namespaces of its own, with a binfmt_misc
# instance of its own that hands 32-bit x86 ELF files to qemu-i386 (through
# qemu-i386-run.sh). So a test's child processes (the stand-in core, the
# client's own watcher) and the scripts that start a built program work
# unchanged, nothing outside the namespaces sees the handler, and only
# loopback exists for the tests' fixed ports.
#   i386-sandbox.sh COMMAND [ARGS...]
set -euo pipefail
runner=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/qemu-i386-run.sh

if [[ ${1:-} != --inside ]]; then
  exec unshare --user --map-root-user --mount --net "$0" --inside "$@"
fi
shift
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
# ELF, 32-bit, little-endian, version 1, executable or shared object, i386.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":ovrin-i386:M::$magic:$mask:$runner:" >/proc/sys/fs/binfmt_misc/register
ip link set lo up
exec "$@"
