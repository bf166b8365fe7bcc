# Sourced by the shell test scripts: one line per check, "ok   - NAME" or "FAIL - NAME" with
# what was expected and what came, and a count of the failures; a script ends with
#   ((failures == 0))
# so that its exit status says whether every check passed. A failed check does not end the
# script (they run under `set -euo pipefail`): every check is reported.

failures=0
pass() { echo "ok   - $1"; }
fail() { echo "FAIL - $1"; failures=$((failures + 1)); }
check() {  # check NAME EXPECTED ACTUAL [COMMAND...]: COMMAND runs when they differ, to show more
    if [[ "$2" == "$3" ]]; then pass "$1"; return 0; fi
    fail "$1"; printf '       expected: %q\n       actual:   %q\n' "$2" "$3"
    if (($# > 3)); then "${@:4}" || true; fi
    return 0
}
