#!/usr/bin/env bash
# The .deb's maintainer scripts, run against a throw-away root (dpkg's DPKG_ROOT) with the
# system commands they call replaced by stubs that record their arguments: which user is
# created, what is written to /etc, and when the service is enabled, started and stopped.
#
#   maintainer_scripts_test.sh CONTROL_DIR DEFAULT_USER
set -euo pipefail
scripts=$(realpath "$1") default=$2
work=$(mktemp -d /tmp/orvane-maint-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
dropin=etc/systemd/system/orvane-helper-service.service.d/service-user.conf

source "$(dirname "$0")/../../tests/support/check.sh"

# Stubs. Known users live in $work/users as "name group" lines.
mkdir -p "$work/bin"
for cmd in adduser deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"$STUB_CALLS"\n' "$cmd" >"$work/bin/$cmd"
done
cat >>"$work/bin/adduser" <<'STUB'
for last; do :; done
echo "$last $last" >>"$STUB_USERS"
STUB
cat >"$work/bin/getent" <<'STUB'
#!/bin/sh
grep -q "^$2 " "$STUB_USERS"
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
sed -n "s/^$2 //p" "$STUB_USERS"
STUB
chmod +x "$work/bin"/*

# run_case NAME SYSTEMD(yes|no) USERS DROPIN_BEFORE SCRIPT ARGS... ; leaves calls and the drop-in
run_case() {
    local systemd=$2 users=$3 before=$4 root
    shift 4
    root=$work/root
    rm -rf "$root" && mkdir -p "$root"
    if [[ $systemd == yes ]]; then mkdir -p "$root/run/systemd/system"; fi
    if [[ -n $before ]]; then mkdir -p "$(dirname "$root/$dropin")"; printf '%s' "$before" >"$root/$dropin"; fi
    printf '%s' "$users" >"$work/users"
    : >"$work/calls"
    status=0
    env PATH="$work/bin:$PATH" DPKG_ROOT="$root" STUB_CALLS="$work/calls" STUB_USERS="$work/users" \
        sh "$scripts/$1" "${@:2}" >"$work/out" 2>&1 || status=$?
    calls=$(cat "$work/calls")
    dropin_now=$(cat "$root/$dropin" 2>/dev/null || echo "(none)")
}

enable="deb-systemd-helper unmask orvane-helper-service.service
deb-systemd-helper enable orvane-helper-service.service"
restart="systemctl --system daemon-reload
deb-systemd-invoke restart orvane-helper-service.service"
adduser_of() { echo "adduser --system --group --no-create-home --home /nonexistent --quiet $1"; }
nobody_dropin=$'[Service]\nUser=nobody\nGroup=nogroup'

run_case "first install, no systemd running" no "" "" postinst configure
check "first install: default user created, enabled, not started" \
      "0 $(adduser_of "$default")"$'\n'"$enable (none)" "$status $calls $dropin_now"

run_case "first install under systemd" yes "" "" postinst configure
check "under systemd: also reloaded and (re)started" \
      "0 $(adduser_of "$default")"$'\n'"$enable"$'\n'"$restart" "$status $calls"

ORVANE_SERVICE_USER=nobody run_case "install as an existing user" no $'nobody nogroup\n' "" postinst configure
check "chosen existing user: not created, written to the drop-in" \
      "0 $enable $nobody_dropin" "$status $calls $dropin_now"

ORVANE_SERVICE_USER=helper2 run_case "install as a new user" no "" "" postinst configure
check "chosen new user: created with its own group" \
      "0 $(adduser_of helper2)"$'\n'"$enable "$'[Service]\nUser=helper2\nGroup=helper2' "$status $calls $dropin_now"

run_case "upgrade keeps the chosen user" no $'nobody nogroup\n' "$nobody_dropin"$'\n' postinst configure 0.1.0
check "upgrade naming no user keeps the earlier choice" "0 $enable $nobody_dropin" "$status $calls $dropin_now"

ORVANE_SERVICE_USER=$default run_case "back to the default user" no "$default $default"$'\n' "$nobody_dropin"$'\n' postinst configure 0.1.0
check "naming the default user again drops the drop-in" "0 $enable (none)" "$status $calls $dropin_now"

run_case "prerm on removal" yes "" "" prerm remove
check "removal stops the service" "0 deb-systemd-invoke stop orvane-helper-service.service" "$status $calls"
run_case "prerm on upgrade" yes "" "" prerm upgrade 0.1.1
check "upgrade does not stop it (postinst restarts it)" "0 " "$status $calls"

run_case "postrm on purge" no "" "$nobody_dropin"$'\n' postrm purge
check "purge forgets the unit and the chosen user" \
      "0 deb-systemd-helper purge orvane-helper-service.service
deb-systemd-helper unmask orvane-helper-service.service (none)" "$status $calls $dropin_now"

((failures == 0))
