#!/usr/bin/env bash
# The .deb that CPack builds from a build folder: its control fields, its files, its
# maintainer scripts, and lintian's verdict when lintian is installed.
#
#   deb_package_test.sh BUILD_DIR EXPECTED_USER DOCS_DIR
#
# DOCS_DIR is the source tree's docs/ folder: every page in it is in the package.
set -euo pipefail
build=$(realpath "$1") user=$2 docs=$3
work=$(mktemp -d /tmp/orvane-deb-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/../../tests/support/check.sh"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
deb=$(echo "$work"/out/*.deb)
[[ -f $deb ]] || { echo "no package in $work/out"; cat "$work/cpack.log"; exit 1; }
echo "# $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
check "package name" orvane-helper-service "$(field Package)"
check "architecture" "$(dpkg --print-architecture)" "$(field Architecture)"
# Package names only, versions dropped.
depends=" $(field Depends | sed 's/ *([^)]*)//g; s/,/ /g') "
# libsystemd0: the audit records' native journal fields (sd_journal_sendv).
for needed in adduser libc6 libssl3 libnghttp2-14 libsystemd0; do
    check "depends on $needed" yes "$([[ $depends == *" $needed "* ]] && echo yes)"
done

pages=$(cd "$docs" && ls -- *.md | sed 's|^|./usr/share/doc/orvane-helper-service/docs/|')
check "files" "$(sort <<<"./usr/bin/orvane-helper-service
./usr/lib/systemd/catalog/orvane-helper-service.catalog
./usr/lib/systemd/system/orvane-helper-service.service
./usr/share/doc/orvane-helper-service/README.md
./usr/share/doc/orvane-helper-service/changelog.gz
./usr/share/doc/orvane-helper-service/copyright
$pages
./usr/share/man/man8/orvane-helper-service.8.gz")" \
      "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)"
check "owned by root" "" "$(dpkg-deb --contents "$deb" | awk '$2 != "root/root"')"

dpkg-deb --extract "$deb" "$work/root"
dpkg-deb --control "$deb" "$work/control"
unit=$work/root/usr/lib/systemd/system/orvane-helper-service.service
check "unit starts the packaged executable" /usr/bin/orvane-helper-service "$(sed -n 's/^ExecStart=//p' "$unit")"
check "unit runs as the default user" "$user" "$(sed -n 's/^User=//p' "$unit")"
check "executable is stripped" "" "$(readelf -S "$work/root/usr/bin/orvane-helper-service" | grep -o '\.symtab')"
for script in preinst postinst prerm postrm; do
    check "$script is an executable, valid sh script" "yes" \
          "$([[ -x $work/control/$script ]] && sh -n "$work/control/$script" && echo yes)"
done
check "postinst creates the default user" "default_user=$user" "$(grep -o "^default_user=.*" "$work/control/postinst")"

# The protections hardening-check knows, on the executable as shipped (stripped): PIE, the
# stack protector, fortified libc calls, full RELRO, immediate binding. Its control-flow check
# reads the IBT/SHSTK property note, which the linker keeps only when every object has it;
# Debian 12's C start files (Scrt1.o, crti.o, crtn.o) have none, so no program linked there
# carries it. The code itself is compiled with -fcf-protection: its branch targets are marked.
exe=$work/root/usr/bin/orvane-helper-service
if command -v hardening-check >/dev/null; then
    status=0
    hardening-check --nocfprotection "$exe" >"$work/hardening.log" 2>&1 || status=$?
    check "hardening-check: every protection" 0 "$status" cat "$work/hardening.log"
    check "compiled with -fcf-protection (endbr64 marks)" yes "$( (($(objdump -d "$exe" | grep -c endbr64) > 0)) && echo yes)"
else
    echo "skip - hardening-check (not installed: scripts/install-deps.sh --test installs devscripts)"
fi

if command -v lintian >/dev/null; then
    status=0
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || status=$?
    check "lintian: no error or warning" "0 " "$status $(grep -v '^running with root privileges' "$work/lintian.log")"
    # Hardening tags are informational, below --fail-on's reach: asked for and looked for.
    hardening_tags=$(lintian-explain-tags --list-tags | grep '^hardening-' | paste -sd, -)
    lintian --display-info --tags "$hardening_tags" "$deb" >"$work/lintian-hardening.log" 2>&1 || true
    check "lintian: no hardening tag" "" "$(grep -o 'hardening-[a-z-]*' "$work/lintian-hardening.log" | sort -u)"
else
    echo "skip - lintian (not installed)"
fi

((failures == 0))
