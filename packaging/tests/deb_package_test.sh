#!/usr/bin/env bash
# The .deb that CPack builds from a build folder: its control fields, its files, its
# maintainer scripts, and lintian's verdict when lintian is installed.
#
#   deb_package_test.sh BUILD_DIR EXPECTED_USER
set -euo pipefail
build=$(realpath "$1") user=$2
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
for needed in adduser libc6 libssl3 libnghttp2-14; do
    check "depends on $needed" yes "$([[ $depends == *" $needed "* ]] && echo yes)"
done
# The readiness notice is the service's own: no library of the service manager is needed.
check "does not depend on libsystemd0" "" "$([[ $depends == *" libsystemd0 "* ]] && echo yes)"

check "files" "./usr/bin/orvane-helper-service
./usr/lib/systemd/system/orvane-helper-service.service
./usr/share/doc/orvane-helper-service/README.md
./usr/share/doc/orvane-helper-service/changelog.gz
./usr/share/doc/orvane-helper-service/copyright
./usr/share/man/man8/orvane-helper-service.8.gz" \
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

if command -v lintian >/dev/null; then
    status=0
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || status=$?
    check "lintian: no error or warning" "0 " "$status $(grep -v '^running with root privileges' "$work/lintian.log")"
else
    echo "skip - lintian (not installed)"
fi

((failures == 0))
