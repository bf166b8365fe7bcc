#!/usr/bin/env bash
# Runs one cross-built test program under Wine in a private, throw-away prefix.
#
#   run_under_wine.sh EXE [ARGS...]
#
# With ORVANE_WINE_CONSOLE=1 the program runs on a pseudo-terminal, so that it has a console.
#
# Wine's output goes to files, which are printed afterwards: a pipe would be held open by
# wineserver. The exit status is the program's.
set -euo pipefail
source "$(dirname "$0")/wine_prefix.sh"
wine_prefix_create run
wine_prefix_boot "$work/boot.log"
status=0
if [[ "${ORVANE_WINE_CONSOLE:-}" == 1 ]]; then
    # Standard streams on a pseudo-terminal: Wine then gives the program a real console.
    # script(1) puts everything the program writes into "out" and returns its exit status.
    printf -v command '%q ' wine "$@"
    timeout 600 script -qec "$command" /dev/null </dev/null >"$work/out" 2>"$work/err" || status=$?
else
    timeout 600 wine "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
fi
tr -d '\r' <"$work/out"
tr -d '\r' <"$work/err" >&2
exit $status
