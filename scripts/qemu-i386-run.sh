#!/usr/bin/env bash
# Runs a program of the i386 build (32-bit x86 Linux, static) under
# qemu-i386, since the kernel here refuses 32-bit binaries. Every thread gets
# the stack the shipped exe reserves per thread (OVRIN_THREAD_STACK_RESERVE,
# 1 MiB): glibc sizes new threads' stacks from RLIMIT_STACK, and qemu sizes
# the main thread's with -s. A stack deeper than that fails here as it would
# on Windows.
#   qemu-i386-run.sh PROGRAM [ARGS...]
ulimit -s 1024
exec qemu-i386 -s 1M "$@"
