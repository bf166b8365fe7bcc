#!/usr/bin/env bash
# The Windows ZIP that CPack builds from the cross build: the service, the two scripts beside
# it (install.ps1 finds the .exe in its own folder), the README and the pages of docs/.
#
#   zip_package_test.sh BUILD_DIR DOCS_DIR
#
# DOCS_DIR is the source tree's docs/ folder: every page in it is in the ZIP.
set -euo pipefail
build=$(realpath "$1") docs=$2
work=$(mktemp -d /tmp/orvane-zip-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
zip=$(echo "$work"/out/*.zip)
[[ -f $zip ]] || { echo "no ZIP in $work/out"; cat "$work/cpack.log"; exit 1; }
top=$(basename "$zip" .zip)
pages=$(cd "$docs" && ls -- *.md | sed "s|^|$top/docs/|")
expected=$(sort <<<"$top/README.md
$top/bin/install.ps1
$top/bin/orvane-helper-service.exe
$top/bin/uninstall.ps1
$pages")
actual=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
if [[ "$actual" == "$expected" ]]; then echo "ok   - $(basename "$zip"): files"; exit 0; fi
echo "FAIL - $(basename "$zip"): files"; printf '       expected: %q\n       actual:   %q\n' "$expected" "$actual"
exit 1
