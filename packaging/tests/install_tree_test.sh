#!/usr/bin/env bash
# `cmake --install` of a build: the files land where a system expects them, and the unit it
# writes names the installed executable and passes `systemd-analyze verify`.
#
#   install_tree_test.sh BUILD_DIR EXPECTED_USER DOCS_DIR
#
# DOCS_DIR is the source tree's docs/ folder: every page in it is installed.
set -euo pipefail
build=$1 user=$2 docs=$3
work=$(mktemp -d /tmp/orvane-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
unit=$prefix/lib/systemd/system/orvane-helper-service.service

source "$(dirname "$0")/../../tests/support/check.sh"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

pages=$(cd "$docs" && ls -- *.md | sed 's|^|share/doc/orvane-helper-service/docs/|')
check "installed files" "$(sort <<<"bin/orvane-helper-service
lib/systemd/catalog/orvane-helper-service.catalog
lib/systemd/system/orvane-helper-service.service
share/doc/orvane-helper-service/README.md
share/doc/orvane-helper-service/changelog.gz
share/doc/orvane-helper-service/copyright
$pages
share/man/man8/orvane-helper-service.8.gz")" "$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)"
check "the executable is executable" yes "$([[ -x $prefix/bin/orvane-helper-service ]] && echo yes)"
check "unit starts the installed executable" "$prefix/bin/orvane-helper-service" "$(sed -n 's/^ExecStart=//p' "$unit")"
check "unit runs as the configured user" "$user $user" "$(sed -n 's/^User=//p' "$unit") $(sed -n 's/^Group=//p' "$unit")"
check "no placeholder left in the unit" "" "$(grep -n '@' "$unit")"

if command -v systemd-analyze >/dev/null; then
    # verify resolves ExecStart, so the unit is checked where it was installed; it reports
    # problems on its output even when its status is 0. It also opens the man page the unit's
    # Documentation names, found here in the installed tree.
    status=0
    out=$(cd "$work" && MANPATH="$prefix/share/man" systemd-analyze verify "$unit" 2>&1) || status=$?
    check "systemd-analyze verify: status and output" "0 " "$status $out"
else
    echo "skip - systemd-analyze verify (systemd-analyze not installed)"
fi

((failures == 0))
