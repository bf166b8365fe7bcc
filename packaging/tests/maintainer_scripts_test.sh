#!/usr/bin/env bash
# The .deb's maintainer scripts, run against a throw-away root (dpkg's DPKG_ROOT) with the
# system commands they call replaced by stubs that record their arguments: which user is
# created, what is written to /etc, which control-group leaves are handed over, and when the
# service is enabled, started and stopped.
#
#   maintainer_scripts_test.sh CONTROL_DIR DEFAULT_USER
set -euo pipefail
scripts=$(realpath "$1") default=$2
work=$(mktemp -d /tmp/orvane-maint-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
dropin=etc/systemd/system/orvane-helper-service.service.d/service-user.conf
unit_group=sys/fs/cgroup/system.slice/orvane-helper-service.service

source "$(dirname "$0")/../../tests/support/check.sh"

# Stubs. Known users live in $work/users as passwd lines whose fifth field is the user's group.
mkdir -p "$work/bin"
for cmd in adduser chown deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"$STUB_CALLS"\n' "$cmd" >"$work/bin/$cmd"
done
cat >>"$work/bin/adduser" <<'STUB'
for last; do :; done
echo "$last:x:$((900 + $(wc -l <"$STUB_USERS"))):900:$last:/nonexistent:/usr/sbin/nologin" >>"$STUB_USERS"
STUB
cat >"$work/bin/getent" <<'STUB'
#!/bin/sh
grep "^$2:" "$STUB_USERS"
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
line=$(grep "^$2:" "$STUB_USERS") || exit 1
case $1 in -u) field=3 ;; -g) field=4 ;; -gn) field=5 ;; esac
echo "$line" | cut -d: -f$field
STUB
chmod +x "$work/bin"/*

# The owner of the leaves this test makes (never root: no service user may be root), and anyone else.
if ((EUID == 0)); then me=4343:4343; else me=$(id -u):$(id -g); fi
other=4242:4242

# run_case SYSTEMD(yes|no) USERS DROPIN_BEFORE LEAVES SCRIPT ARGS... ; LEAVES: folders under the
# root to make as control-group leaves (with a cgroup.procs), separated by spaces. Leaves
# status, out, calls, the drop-in.
run_case() {
    local systemd=$1 users=$2 before=$3 leaves=$4 root leaf
    shift 4
    root=$work/root
    rm -rf "$root" && mkdir -p "$root"
    if [[ $systemd == yes ]]; then mkdir -p "$root/run/systemd/system"; fi
    if [[ -n $before ]]; then mkdir -p "$(dirname "$root/$dropin")"; printf '%s' "$before" >"$root/$dropin"; fi
    for leaf in $leaves; do
        mkdir -p "$root/$leaf" && : >"$root/$leaf/cgroup.procs"
        ((EUID != 0)) || chown -R "$me" "$root/$leaf"
    done
    printf '%s' "$users" >"$work/users"
    : >"$work/calls"
    status=0
    env PATH="$work/bin:$PATH" DPKG_ROOT="$root" STUB_CALLS="$work/calls" STUB_USERS="$work/users" \
        sh "$scripts/$1" "${@:2}" >"$work/out" 2>&1 || status=$?
    out=$(cat "$work/out")
    calls=$(cat "$work/calls")
    dropin_now=$(cat "$root/$dropin" 2>/dev/null || echo "(none)")
}
system_user() { echo "$1:x:${2%:*}:${2#*:}:$1:/nonexistent:/usr/sbin/nologin"; }  # NAME UID:GID

enable="deb-systemd-helper unmask orvane-helper-service.service
deb-systemd-helper enable orvane-helper-service.service"
restart="systemctl --system daemon-reload
deb-systemd-invoke restart orvane-helper-service.service"
adduser_of() { echo "adduser --system --group --no-create-home --home /nonexistent --quiet $1"; }
tool_dropin=$'[Service]\nUser=svc-tool\nGroup=svc-tool'
svc_tool=$(system_user svc-tool 990:990)

# --- the user: created, chosen, kept ----------------------------------------------------------
run_case no "" "" "" postinst configure
check "first install: default user created, enabled, not started" \
      "0 $(adduser_of "$default")"$'\n'"$enable (none)" "$status $calls $dropin_now"

run_case yes "" "" "" postinst configure
check "under systemd: also reloaded and (re)started" \
      "0 $(adduser_of "$default")"$'\n'"$enable"$'\n'"$restart" "$status $calls"

ORVANE_SERVICE_USER=svc-tool run_case no "$svc_tool"$'\n' "" "" postinst configure
check "chosen existing system user: not created, written to the drop-in" \
      "0 $enable $tool_dropin" "$status $calls $dropin_now"

ORVANE_SERVICE_USER=helper2 run_case no "" "" "" postinst configure
check "chosen new user: created with its own group" \
      "0 $(adduser_of helper2)"$'\n'"$enable "$'[Service]\nUser=helper2\nGroup=helper2' "$status $calls $dropin_now"

run_case no "$svc_tool"$'\n' "$tool_dropin"$'\n' "" postinst configure 0.1.0
check "upgrade naming no user keeps the earlier choice" "0 $enable $tool_dropin" "$status $calls $dropin_now"

ORVANE_SERVICE_USER=$default run_case no "$(system_user "$default" 991:991)"$'\n' "$tool_dropin"$'\n' "" \
    postinst configure 0.1.0
check "naming the default user again drops the drop-in" "0 $enable (none)" "$status $calls $dropin_now"

# --- users refused before anything changes ----------------------------------------------------
login_user="alice:x:1000:1000:alice:/home/alice:/bin/bash"
known="root:x:0:0:root:/root:/bin/bash
toor:x:0:0:root:/root:/usr/sbin/nologin
nobody:x:65534:65534:nogroup:/nonexistent:/usr/sbin/nologin
overflow:x:65534:65534:nogroup:/nonexistent:/usr/sbin/nologin
$login_user
"
# ORVANE_SERVICE_USER | what the refusal says
refusals=(
    "root|'root' has uid 0"
    "toor|'toor' has uid 0"
    "nobody|'nobody' is shared by other services"
    "overflow|'overflow' has uid 65534"
    "alice|'alice' has the login shell '/bin/bash'"
    "Tool|'Tool' is not a plain user name"
    "1tool|'1tool' is not a plain user name"
    "-tool|'-tool' is not a plain user name"
    "tool runner|'tool runner' is not a plain user name"
    "tool;id|'tool;id' is not a plain user name"
    "a23456789012345678901234567890123|'a23456789012345678901234567890123' is longer than 32 characters"
)
for row in "${refusals[@]}"; do
    name=${row%%|*} says=${row#*|}
    for step in "preinst install" "preinst upgrade 0.1.0" "postinst configure"; do
        # shellcheck disable=SC2086 # the script and its arguments
        ORVANE_SERVICE_USER=$name run_case yes "$known" "$tool_dropin"$'\n' "" $step
        check "refused by ${step%% *} ($name): says why, changes nothing" \
              "1 yes  $tool_dropin" \
              "$status $([[ $out == *"refused service user: $says"* ]] && echo yes || echo "$out") $calls $dropin_now"
    done
done
nobody_dropin=$'[Service]\nUser=nobody\nGroup=nogroup'
run_case yes "$known" "$nobody_dropin"$'\n' "" preinst upgrade 0.1.0
check "an upgrade keeping an earlier choice of nobody is refused before unpacking" \
      "1 yes" "$status $([[ $out == *"refused service user: 'nobody'"* ]] && echo yes || echo "$out")"
ORVANE_SERVICE_USER=alice ORVANE_SERVICE_USER_ALLOW_LOGIN=yes run_case no "$login_user"$'\n' "" "" preinst install
check "a login account with the explicit override: accepted by preinst" "0 " "$status $out"
ORVANE_SERVICE_USER=alice ORVANE_SERVICE_USER_ALLOW_LOGIN=yes run_case no "$login_user"$'\n' "" "" postinst configure
check "... and by postinst" "0 $enable "$'[Service]\nUser=alice\nGroup=alice' "$status $calls $dropin_now"
for step in "preinst install" "preinst upgrade 0.1.0"; do
    # shellcheck disable=SC2086
    ORVANE_SERVICE_USER=helper2 run_case no "" "" "" $step
    check "${step%% *} $(echo $step | cut -d' ' -f2): a new plain name passes" "0 " "$status $out"
done

# --- the control group's leaves follow the user -------------------------------------------------
# The leaves an earlier instance made belong to its user; a service of another user could not
# use them (its programs landed outside "program"), so they are handed over, the service being
# stopped meanwhile. SYSTEMD | the user's uid:gid | leaves | what happens after enabling
both="$unit_group/service $unit_group/program"
files_of() {  # OWNER LEAF...: the chown of each leaf and its cgroup.procs, one a line
    local owner=$1 leaf; shift
    for leaf; do printf "chown -h $owner WORK/root/%s\n" "$unit_group/$leaf" "$unit_group/$leaf/cgroup.procs"; done
}
hybrid="sys/fs/cgroup/unified/system.slice/orvane-helper-service.service"
handovers=(
    "yes|$other|$both|deb-systemd-invoke stop orvane-helper-service.service
$(files_of $other service program)
$restart"
    "yes|$other|$hybrid/program|deb-systemd-invoke stop orvane-helper-service.service
chown -h $other WORK/root/$hybrid/program
chown -h $other WORK/root/$hybrid/program/cgroup.procs
$restart"
    "no|$other|$both|$(files_of $other service program)"
    "yes|$me|$both|$restart"
    "yes|$other||$restart"
)
for row in "${handovers[@]}"; do
    IFS='|' read -r systemd owner leaves expected <<<"$row"
    expected=${row##*|}
    run_case "$systemd" "$(system_user svc-tool "$owner")"$'\n' "$tool_dropin"$'\n' "$leaves" postinst configure 0.1.0
    check "leaves [${leaves:-none}] of $me, user $owner, systemd $systemd" \
          "0 $enable"$'\n'"$expected" "$status ${calls//$work/WORK}"
done
# A purge forgets the earlier user, and a program of that user may still run: the leaves are
# handed over whoever owned them, by the user's uid.
ORVANE_SERVICE_USER=helper2 run_case yes "" "" "$both" postinst configure
check "install after a purge: the new user's leaves" \
      "0 $(adduser_of helper2)"$'\n'"$enable
deb-systemd-invoke stop orvane-helper-service.service
$(files_of 900:900 service program)
$restart" "$status ${calls//$work/WORK}"

# --- removal ------------------------------------------------------------------------------------
run_case yes "" "" "" prerm remove
check "removal stops the service" "0 deb-systemd-invoke stop orvane-helper-service.service" "$status $calls"
run_case yes "" "" "" prerm upgrade 0.1.1
check "upgrade does not stop it (postinst restarts it)" "0 " "$status $calls"

run_case no "" "$tool_dropin"$'\n' "" postrm purge
check "purge forgets the unit and the chosen user" \
      "0 deb-systemd-helper purge orvane-helper-service.service
deb-systemd-helper unmask orvane-helper-service.service (none)" "$status $calls $dropin_now"

((failures == 0))
