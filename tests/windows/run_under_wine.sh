#!/usr/bin/env bash
# Runs one cross-built test program under Wine in a private, throw-away prefix.
#
#   run_under_wine.sh EXE [ARGS...]
#
# Wine's output goes to files, which are printed afterwards: a pipe would be held open by
# wineserver. The exit status is the program's.
set -u
source "$(dirname "$0")/wine_prefix.sh"
wine_prefix_create run
wine_prefix_boot "$work/boot.log"
timeout 600 wine "$@" </dev/null >"$work/out" 2>"$work/err"
status=$?
tr -d '\r' <"$work/out"
tr -d '\r' <"$work/err" >&2
exit $status
