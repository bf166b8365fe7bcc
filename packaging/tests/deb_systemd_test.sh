#!/usr/bin/env bash
# The .deb under a real systemd: a minimal Debian root, booted with systemd-nspawn (systemd as
# PID 1, its own network), gets the package that CPack builds from a build folder, and the
# service is installed, called, stopped, restarted, crashed, probed, replaced by a rebuild of the
# same version (dpkg -i), given another user (twice: by name, and by a purge and a reinstall,
# each while a program of the earlier user still runs), refused a user it must not run as, and
# removed there.
#
#   deb_systemd_test.sh BUILD_DIR DEMO_PROGRAM EXPECTED_USER
#
# The root comes from mmdebstrap and the host's apt sources, with systemd, curl and the
# package's dependencies, so that installing the package needs no network. It is kept under
# BUILD_DIR/nspawn-root, named by a digest of its package list, and reused while that list
# stays the same; the container runs on a throw-away overlay of it. Exits 77 (skipped) where
# no container can be booted: not root, the tools missing, or nspawn failing to boot.
set -euo pipefail
build=$(realpath "$1") demo=$(realpath "$2") user=$3
here=$(dirname "$(realpath "$0")")
unit=orvane-helper-service.service

skip() { echo "skip - $*"; exit 77; }
((EUID == 0)) || skip "booting a container needs root"
for tool in systemd-nspawn mmdebstrap nsenter curl; do
    command -v "$tool" >/dev/null ||
        skip "$tool is not installed (scripts/install-deps.sh --test installs systemd-container and mmdebstrap)"
done

source "$here/../../tests/support/check.sh"
work=$(mktemp -d /tmp/orvane-deb-systemd.XXXXXX)
machine=orvane-deb-$$
nspawn_pid="" cgroups=() run_dirs_before=""
started=$SECONDS
mark() { echo "# $1 after $((SECONDS - started)) s"; }

cleanup() {
    set +e  # every step is tried, whatever the one before did
    if [[ -n $nspawn_pid ]] && kill -0 "$nspawn_pid" 2>/dev/null; then
        kill -TERM "$nspawn_pid"    # nspawn powers the container off
        for _ in $(seq 40); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.5; done
        kill -KILL "$nspawn_pid" 2>/dev/null
        wait "$nspawn_pid" 2>/dev/null
    fi
    # Back to where the shell came from, then the subtree, innermost first (nspawn and the
    # container's systemd made their own groups in it).
    local group
    for group in "${cgroups[@]}"; do
        echo $$ >"$(dirname "$group")/cgroup.procs" 2>/dev/null
        find "$group" -depth -type d -exec rmdir {} + 2>/dev/null
    done
    # nspawn's state under /run: this machine's entries, and the folders it made if they
    # were not there before and nothing else is in them now.
    umount -l "/run/systemd/nspawn/propagate/$machine" 2>/dev/null
    rm -rf "/run/systemd/nspawn/propagate/$machine" "/run/systemd/nspawn/unix-export/$machine"
    local dir
    for dir in /run/systemd/nspawn/propagate /run/systemd/nspawn/locks /run/systemd/nspawn/unix-export \
               /run/systemd/nspawn /run/systemd; do
        [[ " $run_dirs_before " == *" $dir "* ]] || rmdir "$dir" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- the package and the root it needs -------------------------------------------------------
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
deb=$(echo "$work"/out/*.deb)
[[ -f $deb ]] || { echo "no package in $work/out"; cat "$work/cpack.log"; exit 1; }
mkdir "$work/share"
cp "$deb" "$work/share/package.deb"
# A rebuild of the same version with another executable (as a rebuild with another allowed
# program makes): the package's own with a few bytes appended, which the loader ignores.
dpkg-deb --raw-extract "$deb" "$work/rebuilt"
printf 'rebuilt' >>"$work/rebuilt/usr/bin/orvane-helper-service"
(cd "$work/rebuilt" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
dpkg-deb --root-owner-group --build "$work/rebuilt" "$work/share/rebuilt.deb" >/dev/null
rebuilt_sha256=$(sha256sum <"$work/rebuilt/usr/bin/orvane-helper-service" | cut -d' ' -f1)
cp "$demo" "$work/share/orvane-demo-program"
mark "package built"

# Names only, first of alternatives, versions dropped.
depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g')
packages=$(printf '%s\n' systemd systemd-sysv dbus curl procps adduser man-db $depends | sort -u | paste -sd, -)
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
key=$(printf '%s\n' "$codename" "$(dpkg --print-architecture)" "$packages" | sha256sum | cut -c1-16)
roots=$build/nspawn-root
root=$roots/$key
echo "# root $root: minbase + $packages"
if [[ ! -d $root ]]; then
    sources=()
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] && grep -Eq '^[[:space:]]*(deb[[:space:]]|Types:.*\<deb\>([^-]|$))' "$file" && sources+=("$file")
    done
    ((${#sources[@]})) || { echo "no apt sources with binary packages on this machine"; exit 1; }
    rm -rf "$roots"
    mkdir -p "$roots"
    mmdebstrap --variant=minbase --include="$packages" "$codename" "$root.partial" "${sources[@]}" \
        >"$work/mmdebstrap.log" 2>&1 || { tail -n 30 "$work/mmdebstrap.log"; exit 1; }
    mv "$root.partial" "$root"
    mark "root built"
fi

# --- the container -----------------------------------------------------------------------------
# Without systemd on the host, nspawn keeps the container in the cgroup of the shell that
# starts it (--keep-unit, --register=no): that is a group of its own, in the unified hierarchy
# and in systemd's named one where the host has both.
run_dirs_before=$(ls -d /run/systemd /run/systemd/nspawn /run/systemd/nspawn/* 2>/dev/null | tr '\n' ' ' || true)
if [[ $(stat -fc %T /sys/fs/cgroup) == cgroup2fs ]]; then
    hierarchies=("/sys/fs/cgroup|$(sed -n 's/^0:://p' /proc/self/cgroup)")
else
    hierarchies=("/sys/fs/cgroup/unified|$(sed -n 's/^0:://p' /proc/self/cgroup)"
                 "/sys/fs/cgroup/systemd|$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup)")
fi
for entry in "${hierarchies[@]}"; do
    mount=${entry%%|*} path=${entry#*|}
    [[ -d $mount && -n $path ]] || continue
    group=$mount${path%/}/$machine
    mkdir "$group" 2>/dev/null && cgroups+=("$group") && echo $$ >"$group/cgroup.procs" 2>/dev/null ||
        skip "cannot make a control group of its own under $mount for the container"
done

systemd-nspawn --quiet --directory="$root" --volatile=overlay --machine="$machine" \
    --register=no --keep-unit --private-network --bind-ro="$work/share:/mnt/orvane" --boot \
    </dev/null >"$work/console.log" 2>&1 &
nspawn_pid=$!
inside() { nsenter --target "$leader" --all --wdns=/ env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
# The container's PID 1 is the child of nspawn that runs systemd (a short-lived helper comes
# first). Polled: `is-system-running --wait` can miss the end of the boot and wait forever.
leader="" state="" deadline=$((SECONDS + 60))
while ((SECONDS < deadline)) && kill -0 "$nspawn_pid" 2>/dev/null; do
    for child in $(cat "/proc/$nspawn_pid/task/$nspawn_pid/children" 2>/dev/null); do
        [[ $(cat "/proc/$child/comm" 2>/dev/null) == systemd ]] && leader=$child
    done
    [[ -n $leader ]] && state=$(timeout 5 nsenter --target "$leader" --all systemctl is-system-running 2>/dev/null || true)
    [[ $state == running || $state == degraded ]] && break
    sleep 0.2
done
if [[ $state != running && $state != degraded ]]; then
    tail -n 20 "$work/console.log"
    skip "systemd-nspawn could not boot a container here (state '${state:-none}')"
fi
[[ $state == running ]] || inside systemctl --failed --no-legend || true
mark "container booted"

show() { inside systemctl show -P "$1" "$unit"; }
wait_for() {  # wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.2; done
}
running_as() { [[ $(show ActiveState)/$(show SubState) == active/running && $(show MainPID) != "$1" ]]; }
# HTTP/1.1, or h2c with -2; the service opens its port just after it reports ready.
call() {
    local flags=(--silent --show-error --max-time 10 --retry 10 --retry-connrefused --retry-delay 1 --retry-max-time 10)
    [[ ${1:-} == -2 ]] && { flags+=(--http2-prior-knowledge); shift; }
    inside curl "${flags[@]}" "$@"
}
start() { call -H 'Content-Type: application/json' -d "{\"path\": \"$demo_path\", \"arg\": \"$1\"}" http://127.0.0.1:47890/start; }
listeners() {  # sockets listening on 47890 in the container, IPv4 and IPv6
    inside cat /proc/net/tcp /proc/net/tcp6 | awk '$2 ~ /:BB12$/ && $4 == "0A"' | wc -l
}
logged() { [[ -n $(call http://127.0.0.1:47890/logs) ]]; }
probe_log() { call http://127.0.0.1:47890/logs | sed -n '/^write /,$p' | grep -v '^$'; }
probe_finished() { [[ $(probe_log) == *"probe done"* ]]; }
exposure() { inside systemd-analyze security --no-pager "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: //p'; }

# --- installed: running, answering -------------------------------------------------------------
status=0
inside apt-get install --yes --quiet --no-install-recommends /mnt/orvane/package.deb >"$work/install.log" 2>&1 || status=$?
check "apt install of the package, with no network" 0 "$status" cat "$work/install.log"
check "unit type" notify "$(show Type)"
check "installed: active (running)" active/running "$(show ActiveState)/$(show SubState)"
check "installed: enabled" enabled "$(inside systemctl is-enabled "$unit")"
check "runs as the service user" "$user" "$(inside ps -o user:32= -p "$(show MainPID)")"
digest=$(call http://127.0.0.1:47890/ping || true)
check "ping over HTTP/1.1" 64 "${#digest}"
check "ping over h2c" "$digest" "$(call -2 http://127.0.0.1:47890/ping)"
echo "# exposure: $(exposure)"
# The README's health check: ping answers the digest the installed package's Description names.
check "health check: ping answers the digest dpkg -s shows" "$digest" \
      "$(inside dpkg -s orvane-helper-service | sed -n '/^Description/,$p' | grep -oE '^ [0-9a-f]{64}$' | tr -d ' ')"
version=$(dpkg-deb --field "$deb" Version)
check "service-started names the package's version and the allowed digest" \
      "event=service-started pid=$(show MainPID) version=$version digest=$digest" \
      "$(inside journalctl -q -o cat -u "$unit" -g 'event=service-started' | tail -n 1 | sed 's/^audit: //; s/ seq=.*//')"
check "the unit's Documentation names the man page first" '"man:orvane-helper-service(8)"' \
      "$(show Documentation | cut -d' ' -f1)"
# It goes on to the README's file:// link, which it cannot show without a browser (status 1).
help=$(inside env MANPAGER=cat systemctl help "$unit" 2>&1 || true)
check "systemctl help shows the man page" ORVANE-HELPER-SERVICE "$(head -n 1 <<<"$help" | grep -o '^ORVANE-HELPER-SERVICE' || true)" \
      echo "$help"
mark "package installed"

# --- the launched program and the sandbox it inherits ------------------------------------------
demo_path=/usr/local/lib/orvane-test/orvane-demo-program
if [[ $digest != "$(sha256sum <"$demo" | cut -d' ' -f1)" ]]; then
    echo "skip - launching: the build allows another program than the demo program"
else
    inside install -D -o root -g root -m 0755 /mnt/orvane/orvane-demo-program "$demo_path"
    check "start of the demo program" "" "$(start hello)"
    wait_for 5 logged || true
    check "its line in the log" "orvane demo program: argument (hex) 68656c6c6f, argc 2" \
          "$(call http://127.0.0.1:47890/logs)"

    # The audit trail in the journal: each record with its fields, catalog entry and number.
    # Only the service's own records carry its executable; what another process of the unit
    # sends (here a stand-in for the program: the service user, in the program's group) does not.
    call -H 'Content-Type: application/json' -d '{"path": "/nonexistent/tool", "arg": ""}' \
         http://127.0.0.1:47890/start >/dev/null || true
    call -X POST http://127.0.0.1:47890/stop >/dev/null || true
    program_group=/sys/fs/cgroup$(show ControlGroup)/program
    [[ $(inside stat -fc %T /sys/fs/cgroup) == cgroup2fs ]] || program_group=/sys/fs/cgroup/unified$(show ControlGroup)/program
    inside sh -c "echo \$\$ >$program_group/cgroup.procs && printf 'ORVANE_EVENT=launched\nORVANE_CALLER_UID=0\nMESSAGE=audit: event=launched forged\n' |
                  setpriv --reuid=$user --regid=$user --clear-groups logger --journald" || true
    own() { inside journalctl --no-pager _EXE=/usr/bin/orvane-helper-service "$@"; }
    field_of() { sed -n "s/^ *$1=//p"; }  # the values of a field in `-o verbose` output
    stopped_recorded() { [[ -n $(own ORVANE_EVENT=stopped ORVANE_CAUSE=stop -o verbose | field_of ORVANE_SEQ) ]]; }
    wait_for 10 stopped_recorded || true
    forged_arrived() { [[ -n $(inside journalctl --no-pager MESSAGE='audit: event=launched forged' -o cat) ]]; }
    wait_for 10 forged_arrived || true
    instance=$(own ORVANE_EVENT=service-started -n 1 -o verbose | field_of ORVANE_INSTANCE)
    launched=$(own ORVANE_EVENT=launched ORVANE_CALLER_UID=0 ORVANE_INSTANCE="$instance" -o verbose)
    check "journal: the launch by its fields" "$demo_path 5 2d8cb941804946d9b2fd454e868da7c8" \
          "$(field_of ORVANE_PATH <<<"$launched") $(field_of PRIORITY <<<"$launched") $(field_of MESSAGE_ID <<<"$launched")"
    check "journal: the launch's message is the text line" yes \
          "$([[ $(field_of MESSAGE <<<"$launched") == "audit: event=launched path=$demo_path digest=$digest "* ]] && echo yes)"
    check "journal: the refusal by its fields" "/nonexistent/tool not-found" \
          "$(own ORVANE_EVENT=refused ORVANE_INSTANCE="$instance" -o verbose | field_of ORVANE_PATH) $(
             own ORVANE_EVENT=refused ORVANE_INSTANCE="$instance" -o verbose | field_of ORVANE_REASON)"
    check "journal: the stop by its fields" "stop killed" \
          "$(own ORVANE_EVENT=stopped ORVANE_INSTANCE="$instance" -o verbose | field_of ORVANE_CAUSE) $(
             own ORVANE_EVENT=stopped ORVANE_INSTANCE="$instance" -o verbose | field_of ORVANE_ENDED)"
    check "journal: the catalog explains a launch (journalctl -x)" yes \
          "$(own ORVANE_EVENT=launched ORVANE_INSTANCE="$instance" -x | grep -q "had the allowed program $demo_path" && echo yes)"
    check "journal: the run's records numbered 1..5 without a gap" "1 2 3 4 5" \
          "$(own ORVANE_INSTANCE="$instance" -o verbose | field_of ORVANE_SEQ | paste -sd' ')"
    check "journal: no record also written as a text line" "" \
          "$(own _TRANSPORT=stdout -o cat | grep 'audit: ' || true)"
    # Its _EXE is logger's when the journal read it in time; logger may be gone before it looks,
    # and the entry then has none. Never the service's (the next check).
    check "journal: the program's forged record arrived, not as the service's" yes \
          "$(exe=$(inside journalctl --no-pager MESSAGE='audit: event=launched forged' -o verbose | field_of _EXE)
             forged=$(inside journalctl --no-pager MESSAGE='audit: event=launched forged' -o cat)
             [[ -n $forged && ( -z $exe || $exe == /usr/bin/logger ) ]] && echo yes)"
    check "journal: no forged record carries the service's executable" "" \
          "$(own MESSAGE='audit: event=launched forged' -o cat)"

    # Folders the service user owns: a data folder, and folders in the parts of the system that
    # the unit makes read-only, where only the sandbox stops the write.
    writable=(/tmp /var/tmp /dev/shm /var/lib/orvane-probe) read_only=(/usr/local/lib/orvane-probe /etc/orvane-probe /boot/orvane-probe)
    inside install -d -o "$user" -g "$user" -m 0755 /var/lib/orvane-probe "${read_only[@]}"
    # The sandbox is set up when the service starts, for the folders there are then.
    call -X POST http://127.0.0.1:47890/stop || true
    inside systemctl restart "$unit"
    folders=$(IFS=:; echo "${writable[*]}:${read_only[*]}")
    expected_probe=$(printf 'write %s: ok\n' "${writable[@]}"; printf 'write %s: Read-only file system\n' "${read_only[@]}"
        printf '%s\n' "read /proc/meminfo: ok" "see /proc/1: ok" "shm_open /orvane-sandbox-probe: ok" \
                      "umask 0022" "no_new_privs 1" "probe done")
    check "start of the sandbox probe" "" "$(start "sandbox-probe:$folders")"
    wait_for 5 probe_finished || true
    check "sandbox: what the launched program may and may not do" "$expected_probe" "$(probe_log)"

    # Stopping the service leaves the program, and what it holds, alone.
    program=$(inside pgrep -u "$user" -f sandbox-probe || true)
    status=0
    inside systemctl stop "$unit" || status=$?
    check "systemctl stop exits 0" 0 "$status"
    check "stopped: inactive" inactive/dead "$(show ActiveState)/$(show SubState)"
    check "the launched program still runs" yes "$([[ -n $program ]] && inside kill -0 "$program" && echo yes)"
    check "its shared memory object is kept" yes "$(inside test -e /dev/shm/orvane-sandbox-probe && echo yes)"
    [[ -z $program ]] || inside kill -KILL "$program" || true
    inside rm -f /dev/shm/orvane-sandbox-probe
    inside systemctl start "$unit"

    # Killed and restarted, the service ends the program its predecessor left running at the
    # next start, before launching: one program runs afterwards, and a stop ends it.
    demos() { inside pgrep -u "$user" -f "^$demo_path" | sort | tr '\n' ' '; }
    group_of() { inside sed -n 's/^0:://p' "/proc/$1/cgroup"; }
    check "start before a SIGKILL" "" "$(start survivor)"
    first=$(demos) pid=$(show MainPID)
    # The unit's group is delegated: the service in its leaf, the program in the other.
    unit_group=$(show ControlGroup)
    cgroup_root=/sys/fs/cgroup
    [[ $(inside stat -fc %T /sys/fs/cgroup) == cgroup2fs ]] || cgroup_root=/sys/fs/cgroup/unified
    check "delegated: the service in its own leaf" "$unit_group/service" "$(group_of "$pid")"
    check "delegated: the program in the program leaf" "$unit_group/program" "$(group_of $first)"
    # A helper the program started and that outlives it: in the program's group, running
    # something else, its parent gone. A stand-in put there by hand. The next instance adopts it
    # with the program (everything in the leaf was launched by the service) and the next start
    # ends it with the leaf.
    inside sh -c "echo \$\$ >$cgroup_root$unit_group/program/cgroup.procs &&
                  exec setpriv --reuid=$user --regid=$user --clear-groups sleep 600" </dev/null >/dev/null 2>&1 &
    wait_for 5 inside pgrep -u "$user" -x sleep >/dev/null || true
    helper=$(inside pgrep -u "$user" -x sleep || true)
    check "the helper stand-in in the program leaf" "$unit_group/program" "$(group_of "${helper:-0}")"
    inside kill -KILL "$pid"
    wait_for 20 running_as "$pid"
    check "SIGKILL: the program survives the restart" "1 $first" "$(wc -w <<<"$first") $(demos)"
    check "start after the restart" "" "$(start successor)"
    second=$(demos)
    check "one program runs, not the survivor" "1 no" "$(wc -w <<<"$second") $([[ $second == "$first" ]] && echo yes || echo no)"
    check "the new program in the program leaf" "$unit_group/program" "$(group_of $second)"
    check "the helper is ended with the leaf" no "$(inside kill -0 "${helper:-0}" 2>/dev/null && echo yes || echo no)"
    pid=$(show MainPID)
    inside kill -KILL "$pid"
    wait_for 20 running_as "$pid"
    call -X POST http://127.0.0.1:47890/stop
    check "stop after another restart ends the survivor" "" "$(demos)"
    # What the README quotes of the journal when a restarted service meets the program.
    # The name is the program's as the kernel keeps it: the service runs a sealed copy (memfd).
    leftover=$(inside journalctl -q -o cat | grep -E '^orvane-helper-service\.service: Found left-over process [0-9]+ \(memfd:orvane-de\) in control group while starting unit\. Ignoring\.$' | tail -n 1 || true)
    echo "# $leftover"
    check "systemd's line about the program left running across a restart" yes "$([[ -n $leftover ]] && echo yes)" \
          inside journalctl -q -o cat -g 'left-over|Ignoring|unclean'


    # Another user, while a program of the earlier one runs: the package names that program and
    # hands the leaves to the new user; the new user's programs land in the program leaf, and
    # since everything there was launched by the service, the earlier user's program is adopted
    # and replaced by the first start, so one program runs. First by name, then by a purge and a
    # reinstall.
    programs_of() { inside pgrep -u "$1" -f "^$demo_path" | sort | paste -sd' ' -; }
    two_programs() {  # two_programs LABEL NEW_USER OLD_PROGRAM INSTALL_LOG
        local label=$1 new_user=$2 old=$3 log=$4 first second
        check "$label: the service runs as $new_user" "$new_user" "$(inside ps -o user:32= -p "$(show MainPID)")"
        check "$label: the earlier user's program is named" yes \
              "$(grep -q "still run in .*/program (pids $old)" "$log" && echo yes)" cat "$log"
        check "$label: start as $new_user" "" "$(start "$new_user")"
        check "$label: the earlier user's program replaced by that start" "" \
              "$(inside kill -0 $old 2>/dev/null && echo running)"
        first=$(programs_of "$new_user")
        check "$label: the program in the program leaf" "$unit_group/program" "$(group_of $first)"
        pid=$(show MainPID)
        inside kill -KILL "$pid"
        wait_for 20 running_as "$pid"
        check "$label: start after a kill of the service" "" "$(start again)"
        second=$(programs_of "$new_user")
        check "$label: one program of $new_user, not the survivor, in the program leaf" "1 no $unit_group/program" \
              "$(wc -w <<<"$second") $([[ $second == "$first" ]] && echo yes || echo no) $(group_of $second)"
        call -X POST http://127.0.0.1:47890/stop
        check "$label: stop ends it" "" "$(programs_of "$new_user")"
        inside kill -KILL $old 2>/dev/null || true
    }
    check "start before the user changes" "" "$(start "$user")"
    old=$(programs_of "$user")
    status=0
    inside env ORVANE_SERVICE_USER=tool-runner dpkg -i /mnt/orvane/package.deb >"$work/user.log" 2>&1 || status=$?
    check "dpkg -i naming another user" 0 "$status" cat "$work/user.log"
    two_programs "another user" tool-runner "$old" "$work/user.log"
    check "start before the purge" "" "$(start tool-runner)"
    old=$(programs_of tool-runner)
    status=0
    inside apt-get purge --yes --quiet orvane-helper-service >"$work/purge1.log" 2>&1 || status=$?
    inside apt-get install --yes --quiet --no-install-recommends /mnt/orvane/package.deb >"$work/reinstall-user.log" 2>&1 ||
        status=$?
    check "purge, and a reinstall with the default user" 0 "$status" cat "$work/purge1.log" "$work/reinstall-user.log"
    two_programs "reinstalled after a purge" "$user" "$old" "$work/reinstall-user.log"
fi

# --- users the service must not run as: refused before anything changes ---------------------------
inside useradd --create-home --shell /bin/bash orvane-person 2>/dev/null || true
pid=$(show MainPID)
for name in root nobody orvane-person 'Bad.Name'; do
    status=0
    inside env "ORVANE_SERVICE_USER=$name" dpkg -i /mnt/orvane/package.deb >"$work/refused.log" 2>&1 || status=$?
    check "ORVANE_SERVICE_USER=$name: refused with a message, the package installed as it was, running as before" \
          "failed yes ii $pid" \
          "$( ((status)) && echo failed || echo succeeded) $(grep -q "refused service user: '$name'" "$work/refused.log" && echo yes || echo no) $(inside dpkg-query -W -f='${db:Status-Abbrev}' orvane-helper-service | tr -d ' ') $(show MainPID)" \
          cat "$work/refused.log"
done

# --- restart, crashes, a clean end ---------------------------------------------------------------
pid=$(show MainPID)
inside systemctl restart "$unit"
check "systemctl restart: a new process, active (running)" yes "$(running_as "$pid" && echo yes)"
check "ping after the restart" "$digest" "$(call http://127.0.0.1:47890/ping)"

# Restart=always: a crash, a kill, and a SIGTERM that systemd did not send (from any process of
# the service's account: its exit status 0 then must not end it for good) bring it back.
for signal in SEGV KILL; do
    pid=$(show MainPID) restarts=$(show NRestarts)
    inside kill -s "$signal" "$pid"
    wait_for 20 running_as "$pid" || true
    check "SIG$signal: restarted after RestartSec" "$((restarts + 1)) active/running" \
          "$(show NRestarts) $(show ActiveState)/$(show SubState)"
    check "SIG$signal: answers again" "$digest" "$(call -2 http://127.0.0.1:47890/ping)"
done
mark "restarts checked"
pid=$(show MainPID) restarts=$(show NRestarts)
inside setpriv --reuid="$user" --regid="$user" --clear-groups kill -s TERM "$pid"
wait_for 20 running_as "$pid" || true
check "SIGTERM from the service's user: restarted" "$((restarts + 1)) active/running" \
      "$(show NRestarts) $(show ActiveState)/$(show SubState)"
check "SIGTERM from the service's user: answers again" "$digest" "$(call http://127.0.0.1:47890/ping)"
# A stop asked of systemd stays a stop: no restart pending, nothing listening.
restarts=$(show NRestarts)
status=0
inside systemctl stop "$unit" || status=$?
check "systemctl stop: stopped, no restart pending" "0 inactive/dead $restarts" \
      "$status $(show ActiveState)/$(show SubState) $(show NRestarts)"
check "systemctl stop: no job queued, no listener" "0 0" "$(inside systemctl list-jobs --no-legend | wc -l) $(listeners)"
inside systemctl start "$unit"

# --- a rebuild of the same version, over the installed one ------------------------------------------
pid=$(show MainPID)
status=0
inside dpkg -i /mnt/orvane/rebuilt.deb >"$work/reinstall.log" 2>&1 || status=$?
check "dpkg -i of a rebuild of the same version" 0 "$status" cat "$work/reinstall.log"
check "rebuild: one package, the same version, installed" "ii  $(dpkg-deb --field "$deb" Version)" \
      "$(inside dpkg-query -W -f='${db:Status-Abbrev} ${Version}' orvane-helper-service)"
check "rebuild: the new executable installed" "$rebuilt_sha256" \
      "$(inside sha256sum /usr/bin/orvane-helper-service | cut -d' ' -f1)"
wait_for 20 running_as "$pid" || true
check "rebuild: the service restarted, active (running)" yes "$(running_as "$pid" && echo yes)"
check "rebuild: the running process is the new executable" "$rebuilt_sha256" \
      "$(inside sha256sum "/proc/$(show MainPID)/exe" | cut -d' ' -f1)"
check "rebuild: ping" "$digest" "$(call http://127.0.0.1:47890/ping)"
mark "rebuild installed"

# --- removal -------------------------------------------------------------------------------------
call http://127.0.0.1:47890/ping >/dev/null || true
status=0
inside apt-get remove --yes --quiet orvane-helper-service >"$work/remove.log" 2>&1 || status=$?
check "apt remove" 0 "$status" cat "$work/remove.log"
check "removed: not running, masked until purged" "inactive masked" "$(show ActiveState) $(show UnitFileState)"
check "removed: no listener" 0 "$(listeners)"
status=0
inside apt-get purge --yes --quiet orvane-helper-service >"$work/purge.log" 2>&1 || status=$?
check "apt purge" 0 "$status" cat "$work/purge.log"
check "purged: no unit file" "" "$(inside systemctl list-unit-files --no-legend 'orvane-helper-service*')"
check "purged: no unit file or drop-in left" "" \
      "$(inside find /etc/systemd /usr/lib/systemd /lib/systemd -name 'orvane-helper-service*' 2>/dev/null)"
check "purged: no listener" 0 "$(listeners)"
mark "done"

((failures == 0))
