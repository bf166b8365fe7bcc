# Sourced by the shell test scripts: one line per check, "ok   - NAME" or "FAIL - NAME" with
# what was expected and what came, and a count of the failures; a script ends with
#   ((failures == 0))
# so that its exit status says whether every check passed.

failures=0
pass() { echo "ok   - $1"; }
fail() { echo "FAIL - $1"; failures=$((failures + 1)); }
check() {  # check NAME EXPECTED ACTUAL; returns 1 when they differ
    if [[ "$2" == "$3" ]]; then pass "$1"; return 0; fi
    fail "$1"; printf '       expected: %q\n       actual:   %q\n' "$2" "$3"
    return 1
}
