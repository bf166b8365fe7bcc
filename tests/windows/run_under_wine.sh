#!/usr/bin/env bash
# Runs one cross-built test program under Wine in a private, throw-away prefix.
#
#   run_under_wine.sh EXE [ARGS...]
#
# Wine's output goes to files, which are printed afterwards: a pipe would be held open by
# wineserver. The exit status is the program's.
set -u
work=$(mktemp -d /tmp/orvane-wine-run.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
    timeout 30 wineserver -k </dev/null >/dev/null 2>&1
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

timeout 300 wineboot --init </dev/null >"$work/boot.log" 2>&1
# Let the boot finish writing the prefix; a program started too early can find no kernel32.
timeout 120 wineserver -w </dev/null >/dev/null 2>&1
timeout 600 wine "$@" </dev/null >"$work/out" 2>"$work/err"
status=$?
tr -d '\r' <"$work/out"
tr -d '\r' <"$work/err" >&2
exit $status
