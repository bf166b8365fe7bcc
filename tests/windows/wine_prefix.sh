# Sourced by the scripts that run cross-built programs under Wine (the Windows suite and the
# packaging tests): a private, throw-away prefix in a fresh folder under /tmp, removed together
# with its server on every exit path, and the queries those scripts make of the service in it.
# Safe under `set -euo pipefail`: what may fail says so in its return status or in `rc`.
#
# The prefix
#   wine_take_port_lock      takes /tmp/orvane-port.lock on descriptor 9 (other suites use the
#                            same port: one of them at a time); exits when it cannot
#   wine_prefix_create TAG   sets `work` (the folder) and WINEPREFIX; removes both at exit
#   wine_prefix_boot LOG     creates the prefix, waits until its boot has finished writing it,
#                            then keeps its server running until the end
#   wine_run SECONDS ARGS... runs `wine ARGS...` bounded in time; sets rc, out (its standard
#                            output, CR removed) and wine_err_file (its standard error)
#   wine_prefix_processes IMAGE_REGEX
#                            prints how many processes of this prefix run an image whose name
#                            matches (other suites may run the same programs in their own
#                            prefixes at the same time)
#   wine_prefix_processes_are COUNT IMAGE_REGEX
#                            whether that many run: for wait_until, which must run the count
#                            anew each time (a "$(...)" in its arguments is counted only once)
#   wait_until SECONDS COMMAND...   retries COMMAND every 0.25 s; status 1 when time runs out
#
# The service ($service_name, answering on $service_base)
#   port_answers, port_closed       whether /ping is answered
#   port_unused [--listener-ok]     no socket on the port (with the option: no connection; a
#                                   listener is allowed)
#   wait_port_unused [--listener-ok]    up to 120 s; shows the sockets and fails otherwise
#   service_reg_value NAME          the data of one value of the service's registry key
#   service_registered, service_not_registered
#   service_state                   RUNNING, STOPPED, ... as sc query says; "" when unknown
#
# Wine's background processes inherit any pipe or descriptor they are started with and keep
# it open, so every Wine command here reads nothing and writes to files, and none of them
# gets descriptor 9, where the suites hold the port lock.

service_name=OrvaneHelperService
service_base=http://127.0.0.1:47890

wine_take_port_lock() {
    exec 9>/tmp/orvane-port.lock
    flock -w 600 9 || { echo "could not take /tmp/orvane-port.lock"; exit 1; }
}

wine_prefix_create() {
    work=$(mktemp -d "/tmp/orvane-wine-$1.XXXXXX")
    mkdir "$work/wine"
    export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
    trap wine_prefix_remove EXIT
}

wine_prefix_remove() {
    timeout 30 wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
    rm -rf "$work"
}

# Boot first, then keep the server: the other order leaves two service managers. A program
# started before the boot has finished can find no kernel32.
wine_prefix_boot() {
    timeout 300 wineboot --init </dev/null >"$1" 2>&1 9>&- || true
    timeout 120 wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -p </dev/null >/dev/null 2>&1 9>&-
}

# Not for $(...): the counter that names the files must survive the call.
wine_calls=0
wine_run() {  # wine_run SECONDS ARGS...
    local seconds=$1; shift
    wine_calls=$((wine_calls + 1))
    local base="$work/wine/$wine_calls"
    wine_err_file="$base.err"
    rc=0
    timeout "$seconds" wine "$@" </dev/null >"$base.out" 2>"$wine_err_file" 9>&- || rc=$?
    out=$(tr -d '\r' <"$base.out")
}

# Wine shows a process's Windows command line, so a backslash precedes the image name; every
# process of a prefix carries WINEPREFIX in its environment.
wine_prefix_processes() {
    local pid count=0
    for pid in $(pgrep -f -- "\\\\$1" || true); do
        if grep -qzxF -- "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null; then
            count=$((count + 1))
        fi
    done
    echo "$count"
}

wine_prefix_processes_are() { [[ $(wine_prefix_processes "$2") == "$1" ]]; }

wait_until() {  # wait_until SECONDS COMMAND...
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.25
    done
}

port_answers() { curl -s -m 2 -o /dev/null "$service_base/ping"; }
port_closed() { ! port_answers; }
# Wine binds through the Linux socket layer without address reuse, so even a connection of an
# earlier run still in TIME-WAIT on the port makes the service's bind fail (Windows itself would
# allow it): before a service starts, wait until the port is unused.
port_unused() {  # port_unused [--listener-ok]
    local sockets
    sockets=$(ss -Htan '( sport = :47890 )')
    [[ ${1:-} == --listener-ok ]] && sockets=$(grep -v '^LISTEN' <<<"$sockets" || true)
    [[ -z $sockets ]]
}
wait_port_unused() {  # wait_port_unused [--listener-ok]
    wait_until 120 port_unused "$@" && return 0
    echo "# port 47890 still in use:"; ss -tanp '( sport = :47890 )'
    return 1
}

service_key='HKLM\System\CurrentControlSet\Services\'$service_name
service_reg_value() {  # service_reg_value NAME
    wine_run 60 reg query "$service_key" /v "$1"
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$out"
}
service_registered() { wine_run 60 reg query "$service_key"; ((rc == 0)); }
service_not_registered() { ! service_registered; }
service_state() { wine_run 60 sc query "$service_name"; sed -n 's/^ *STATE *: *[0-9]* *//p' <<<"$out"; }
