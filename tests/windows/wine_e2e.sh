#!/usr/bin/env bash
# The Windows end-to-end suite: registers the cross-built service with Wine's Service Control
# Manager in a private prefix, starts it, and drives it from Linux over HTTP/1.1 and
# cleartext HTTP/2 with curl.
#
#   wine_e2e.sh SERVICE_EXE DEMO_EXE CONTROL_CLIENT_EXE RACE_ATTACKER_EXE
#
# ORVANE_WINE_RACE_ATTEMPTS sets the start requests of the exec race (default 100); the
# figures line it prints begins with "# figure:".
#
# Wine's background processes (wineserver, services.exe, the service, launched programs)
# inherit any pipe they are started with and keep it open, so every wine call here writes to
# files, never to a pipe. The prefix and its server are removed on every exit path.
set -euo pipefail

service_exe=$(realpath "$1")
demo_exe=$(realpath "$2")
control_exe=$(realpath "$3")
attacker_exe=$(realpath "$4")
race_attempts=${ORVANE_WINE_RACE_ATTEMPTS:-100}

source "$(dirname "$0")/wine_prefix.sh"
name=$service_name base=$service_base
wine_take_port_lock
wine_prefix_create e2e
logs="$work/logs"
mkdir -p "$logs"

source "$(dirname "$0")/../support/check.sh"

# Files in the prefix's drive C: by their C: name, everything else through Z:. Programs to launch
# live in C: ($launch_dir): the service refuses a program below a folder that others may change,
# and /tmp, where the prefix is, is one (Wine shows its mode 1777 as write access for Everyone).
win_path() {
    local drive_c="$WINEPREFIX/drive_c/"
    if [[ $1 == "$drive_c"* ]]; then local rest=${1#"$drive_c"}; echo "C:\\${rest//\//\\}"; else echo "Z:${1//\//\\}"; fi
}

# curl helpers: body to a file, status and content types printed.
http() {  # http VERSION_FLAG METHOD PATH [curl args...]; sets code, body, ctype
    local flag=$1 method=$2 path=$3; shift 3
    local headers="$work/headers" out="$work/body"
    # A request that fails must not show the previous reply.
    rm -f "$out" "$headers"
    code=$(curl -sS -m 20 "$flag" -X "$method" -o "$out" -D "$headers" -w '%{http_code}' "$@" "$base$path" 2>>"$logs/curl.err" || true)
    touch "$out" "$headers"
    body=$(cat "$out"; printf x); body=${body%x}
    ctype=$(tr -d '\r' <"$headers" | { grep -i '^content-type:' || true; } | sed 's/^[^:]*: *//' | paste -sd '|')
}

start_json() { /usr/bin/python3 -c 'import json,sys; print(json.dumps({"path": sys.argv[1], "arg": sys.argv[2]}))' "$1" "$2"; }
hex_of() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

start_program() {  # start_program WINPATH ARG; sets code, body
    http --http1.1 POST /start -H 'Content-Type: application/json' --data-binary "$(start_json "$1" "$2")"
}

wait_for_log() {  # wait_for_log TEXT: up to 15 s
    for _ in $(seq 1 60); do
        http --http1.1 GET /logs
        [[ "$body" == *"$1"* ]] && return 0
        sleep 0.25
    done
    return 1
}

# This prefix's processes only: other suites may run the same programs meanwhile.
count_processes() { wine_prefix_processes "$1"; }

echo "# prefix $WINEPREFIX"
wine_prefix_boot "$logs/boot.out"
launch_dir="$WINEPREFIX/drive_c/e2e"
mkdir -p "$launch_dir"
# The build folder may lie below /tmp too (a clone there): the demo program runs from C: as well.
cp "$demo_exe" "$launch_dir/orvane-demo-program.exe"
demo_exe="$launch_dir/orvane-demo-program.exe"

allowed=$(sha256sum "$demo_exe" | cut -d' ' -f1)
demo_win=$(win_path "$demo_exe")
control() { wine_run 60 "$control_exe" "$@"; echo "$out"; }

# --- registration and start -----------------------------------------------------------
wine_run 60 sc create "$name" binPath= "$(win_path "$service_exe")"
check "sc create" 0 "$rc"
wait_port_unused || { fail "port 47890 unused before the start"; exit 1; }
wine_run 60 sc start "$name"
check "sc start" 0 "$rc"
wait_until 30 port_answers || fail "service listens within 30 s"
before=$failures
check "reported running" "state 4 exit 0" "$(control query "$name" | cut -d' ' -f1-4)"
if ((failures > before)); then
    echo "# the service did not come up; the remaining checks would only time out"
    exit 1
fi

# --- routes and refusals, over both protocols ---------------------------------------------
for proto in --http1.1 --http2-prior-knowledge; do
    p="[${proto#--}]"
    http "$proto" GET /ping
    check "$p ping" "200 text/plain; charset=utf-8 $allowed" "$code $ctype $body"
    http "$proto" GET '/ping/x?y=1'
    check "$p ping with a longer path and a query" "200 $allowed" "$code $body"
    http "$proto" GET /nowhere
    check "$p unknown path" "405 HTTP method not allowed" "$code $body"
    http "$proto" POST /ping
    check "$p wrong method" "405 text/plain; charset=utf-8 HTTP method not allowed" "$code $ctype $body"
    http "$proto" POST /start -H 'Content-Type: text/plain' --data-binary '{}'
    check "$p start with a foreign media type" "415 The request's content-type is not supported" "$code $body"
    http "$proto" POST /start -H 'Content-Type: application/json' --data-binary '{"path": '
    check "$p start with broken JSON" "400 Request body deserialize error: " "$code ${body:0:32}"
    http "$proto" POST /start -H 'Content-Type: application/json' --data-binary '["a"]'
    check "$p start with one string" "400" "$code"
    http "$proto" POST /stop --data-binary 'ignored'
    check "$p stop with an empty slot" "200 text/plain; charset=utf-8 " "$code $ctype $body"
    http "$proto" GET /logs
    check "$p logs reply type" "200 text/plain" "$code $ctype"
done

# --- digest refusal --------------------------------------------------------------------------
refusal_head="The SHA256 hash of the program requesting execution is: "
refusal_tail=". The helper program only allows execution of applications with the SHA256 hash: $allowed."
# A file of another size cannot be the allowed program: refused unread, so its digest is not shown.
start_program "$(win_path "$service_exe")" x
check "a program of another size is refused with an empty digest" "200 $refusal_head$refusal_tail" "$code $body"
# One of the same size is hashed, and its digest named.
changed="$work/changed.exe"
cp "$demo_exe" "$changed"
new_byte=X; [[ "$(tail -c1 "$changed")" == X ]] && new_byte=Y
printf '%s' "$new_byte" | dd of="$changed" bs=1 seek=$(($(stat -c %s "$changed") - 1)) conv=notrunc status=none
start_program "$(win_path "$changed")" x
check "another program of the same size is refused with its digest" \
      "200 $refusal_head$(sha256sum "$changed" | cut -d' ' -f1)$refusal_tail" "$code $body"
start_program 'C:\no\such\file.exe' x
check "a missing file is refused with an empty digest" "200 $refusal_head$refusal_tail" "$code $body"
start_program 'C:\windows' x
check "a directory is refused with an empty digest" "200 $refusal_head$refusal_tail" "$code $body"
http --http1.1 GET /logs
check "refusals add nothing to the log" "" "$body"

# --- launches: each argument reaches the program exactly, as its one argument -------------------
tricky_args=(
    "two words"
    ""
    'a"b'
    'x y\'
    $'tab\there'
    '\\server\share\'
    '"quoted with spaces"'
    'a\\"b c'
    ' lead and trail '
    '""'
    'end\\'
    "it's {json} [ok] & | < > ^ %PATH%"
)
for arg in "${tricky_args[@]}"; do
    start_program "$demo_win" "$arg"
    check "launch $(printf '%q' "$arg") replies empty" "200 " "$code $body"
    line="orvane demo program: argument (hex) $(hex_of "$arg"), argc 2"
    if wait_for_log "$line"$'\n'; then pass "argument $(printf '%q' "$arg") received exactly"; else fail "argument $(printf '%q' "$arg") received exactly"; fi
done
# Every launch stopped the one before: one program runs now.
show_programs() { pgrep -fa 'orvane-(demo|helper)' | grep -v wine_e2e; }
wait_until 10 wine_prefix_processes_are 1 'orvane-demo-program\.exe' || true
check "one launched program at a time" 1 "$(count_processes 'orvane-demo-program\.exe')" show_programs

http --http1.1 POST /stop
check "stop replies empty" "200 " "$code $body"
wait_until 10 wine_prefix_processes_are 0 'orvane-demo-program\.exe' || true
check "stop ended the program" 0 "$(count_processes 'orvane-demo-program\.exe')"

# A program whose child would write a line 2 s later: a stop ends the child too (it stays in
# the launch job), so its line never arrives, nothing is left running, and the next program
# starts at once.
start_program "$demo_win" grandchild
check "grandchild program launched" "200 " "$code $body"
wait_for_log $'grandchild started\n' || fail "the grandchild was started"
check "the program and its child run" 2 "$(count_processes 'orvane-demo-program\.exe')"
http --http1.1 POST /stop
check "stop of a program with a child" "200 " "$code $body"
wait_until 10 wine_prefix_processes_are 0 'orvane-demo-program\.exe' || true
check "the stop ended the program's child too" 0 "$(count_processes 'orvane-demo-program\.exe')"
start_program "$demo_win" 'stderr:next program\n'
check "next program launched" "200 " "$code $body"
if wait_for_log $'next program\n'; then pass "the next program's line reaches the log"; else fail "the next program's line reaches the log"; fi
check "the ended child's line never came" "" "$(grep -x 'grandchild done' <<<"$body" || true)"
# The same for a start that replaces the program.
start_program "$demo_win" grandchild
wait_for_log $'grandchild started\n' || fail "the grandchild was started again"
start_program "$demo_win" 'stderr:replacing program\n'
check "replacing start" "200 " "$code $body"
wait_for_log $'replacing program\n' || fail "the replacing program's line reaches the log"
wait_until 10 wine_prefix_processes_are 0 'orvane-demo-program\.exe' || true
check "the replacing start ended the program's child too" 0 "$(count_processes 'orvane-demo-program\.exe')"
http --http1.1 GET /logs
check "the replaced child's line never came" "" "$(grep -x 'grandchild done' <<<"$body" || true)"

# What a narrow program reads: look-alikes that the ANSI code page turns into quotes are
# refused with a text that says why, and nothing runs; an argument that converts faithfully
# reaches GetCommandLineA behind argv[0], the program's final path.
start_program "$demo_win" $'cmdline:a\xef\xbc\x82 --flag \xef\xbc\x82b'  # U+FF02 FULLWIDTH QUOTATION MARK
[[ "$code $body" =~ ^200\ The\ program\ would\ not\ read\ the\ arguments\ it\ was\ sent:\ its\ command\ line\ in\ the\ ANSI\ code\ page\ [0-9]+\ splits\ into\ 4\ arguments,\ not\ 2\ \(os\ error\ 1113\)$ ]] &&
    pass "a look-alike quote is refused" || fail "a look-alike quote is refused: $code $body"
http --http1.1 GET /logs
check "the refusal is logged" 1 "$(grep -c '^The program would not read the arguments it was sent: .* (os error 1113)$' <<<"$body")"
check "nothing ran for it" 0 "$(grep -c '^command line (hex)' <<<"$body")"
start_program "$demo_win" "cmdline:plain"
check "a plain argument launches" "200 " "$code $body"
if wait_for_log "command line (hex) $(hex_of "\"$demo_win\" cmdline:plain")"$'\n'; then pass "GetCommandLineA holds the final path and the argument"
else fail "GetCommandLineA holds the final path and the argument"; printf '%q\n' "$body"; fi

# argv[0] through a link in the path is the file that runs, not the link.
mkdir -p "$launch_dir/real"
cp "$demo_exe" "$launch_dir/real/prog.exe"
ln -sfn real "$launch_dir/link"
start_program "$(win_path "$launch_dir/link/prog.exe")" self
check "a program through a link launches" "200 " "$code $body"
if wait_for_log "argv0 $(win_path "$launch_dir/real/prog.exe")"$'\n'; then pass "argv[0] names the file that runs"
else fail "argv[0] names the file that runs"; printf '%q\n' "$body"; fi

# Standard error lines, CR LF trimmed, and a NUL argument.
start_program "$demo_win" 'stderr:alpha\r\nbeta\nlast'
check "stderr program launched" "200 " "$code $body"
if wait_for_log $'alpha\n\nbeta\n\nlast\n'; then pass "stderr lines in the log"; else fail "stderr lines in the log"; printf '%q\n' "$body"; fi
http --http1.1 POST /start -H 'Content-Type: application/json' --data-binary "{\"path\": $(start_json "$demo_win" x | /usr/bin/python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["path"]))'), \"arg\": \"a\\u0000b\"}"
check "NUL in the argument" "200 nul byte found in provided data" "$code $body"
http --http1.1 GET /logs
check "NUL failure logged once" 1 "$(grep -c '^nul byte found in provided data$' <<<"$body")"

# A path without an extension runs that very file, not a neighbour with ".exe" appended.
noext_dir="$launch_dir/noext"
mkdir -p "$noext_dir"
cp "$demo_exe" "$noext_dir/demo"
cp "$control_exe" "$noext_dir/demo.exe"
start_program "$(win_path "$noext_dir/demo")" "no extension"
check "extensionless path launches" "200 " "$code $body"
if wait_for_log "orvane demo program: argument (hex) $(hex_of "no extension"), argc 2"; then pass "extensionless path runs that file"; else fail "extensionless path runs that file"; fi

# --- where the program may be -------------------------------------------------------------------
# Other machines, devices and namespaces are refused like an unreadable file, before any open.
for path in '\\server\share\program.exe' '\\?\UNC\server\share\program.exe' '\\server@8080\share\program.exe' \
            '\\.\pipe\orvane' '\\.\PhysicalDrive0' '\\.\C:' '\\?\C:' 'NUL' \
            '\\?\GLOBALROOT\Device\HarddiskVolume1\windows\notepad.exe'; do
    start_program "$path" x
    check "$(printf '%q' "$path") refused like an unreadable file" "200 $refusal_head$refusal_tail" "$code $body"
done
start_program "\\\\?\\$demo_win" "long form"
check "the long-path form of a local path launches" "200 " "$code $body"

# A folder that others may change: Wine shows Unix permissions as the DACL (Everyone for
# "others"), so a folder writable by all stands for one that ordinary users can write.
open_dir="$launch_dir/open-folder"
mkdir -p "$open_dir" && cp "$demo_exe" "$open_dir/program.exe" && chmod 0777 "$open_dir"
start_program "$(win_path "$open_dir/program.exe")" x
# The system's text for error 5 ("Access is denied." on Windows, "Access denied." under Wine).
[[ "$code $body" =~ ^200\ .+\ \(os\ error\ 5\)$ ]] && pass "a program in a folder others may change is not launched" ||
    fail "a program in a folder others may change is not launched: $code $body"
chmod 0755 "$open_dir"
start_program "$(win_path "$open_dir/program.exe")" "admin only"
check "the same program once only its owner may change the folder" "200 " "$code $body"

# A batch file (here the allowed bytes under a .cmd name) is never handed to cmd.exe.
cp "$demo_exe" "$launch_dir/program.CMD"
start_program "$(win_path "$launch_dir/program.CMD")" '"&echo injected>'"$(win_path "$launch_dir/injected")"
[[ "$code $body" =~ ^200\ .+\ \(os\ error\ 193\)$ ]] && pass "a batch file is refused" || fail "a batch file is refused: $code $body"
check "nothing ran" "absent" "$([[ -e "$launch_dir/injected" ]] && echo present || echo absent)"
http --http1.1 GET /logs
check "the refusals of the launch are logged" 2 "$(grep -cE ' \(os error (5|193)\)$' <<<"$body")"
http --http1.1 POST /stop

# Every folder from the drive's root down, not only the program's own: whoever may rename the
# folder above could put another program folder, with DLLs of their own, in its place.
mkdir -p "$launch_dir/open-parent/tool" && cp "$demo_exe" "$launch_dir/open-parent/tool/program.exe"
chmod 0777 "$launch_dir/open-parent" && chmod 0755 "$launch_dir/open-parent/tool"
start_program "$(win_path "$launch_dir/open-parent/tool/program.exe")" x
[[ "$code $body" =~ ^200\ .+\ \(os\ error\ 5\)$ ]] && pass "a program below a folder others may change is not launched" ||
    fail "a program below a folder others may change is not launched: $code $body"
chmod 0755 "$launch_dir/open-parent"
start_program "$(win_path "$launch_dir/open-parent/tool/program.exe")" "admin only"
check "the same program once only its owner may change every folder" "200 " "$code $body"
http --http1.1 POST /stop

# A quote in the path would end the quoted path in the command line early and make what
# follows it arguments of their own; ".." hides the component that holds it from the open.
# Refused like an unreadable file, before anything is opened; nothing runs.
quote_dir="$launch_dir/quote"
mkdir -p "$quote_dir" && cp "$demo_exe" "$quote_dir/prog.exe"
http --http1.1 GET /logs
logs_before=$body
for bad in 'x" --injected v "' 'a<b' 'a|b' '*' '?'; do
    start_program "$(win_path "$quote_dir")\\$bad\\..\\prog.exe" hello
    check "$(printf '%q' "$bad") in the path refused like an unreadable file" "200 $refusal_head$refusal_tail" "$code $body"
done
sleep 0.5
http --http1.1 GET /logs
check "nothing ran for a path holding such a character" "$logs_before" "$body"
# A path with every character a file name may hold that a shell or the splitter might act on
# still reaches the program as one argument beside it: argc stays 2.
odd_dir="$launch_dir/It's & (odd) %PATH% ^! [x] {y} ;,=+~\`"
mkdir -p "$odd_dir" && cp "$demo_exe" "$odd_dir/prog.exe"
start_program "$(win_path "$odd_dir/prog.exe")" hello
check "a path with odd but legal characters launches" "200 " "$code $body"
if wait_for_log "orvane demo program: argument (hex) $(hex_of hello), argc 2"; then pass "odd path: argc 2"; else fail "odd path: argc 2"; fi
http --http1.1 POST /stop

# --- the exec race ------------------------------------------------------------------------------
# While an attacker (a Windows program, so that Wine's sharing rules apply to it) keeps
# swapping the bytes at a path between the demo program's and its own, by rewriting the file
# in place and by renaming another file over it, start requests name that path. Every launch
# must run the hashed bytes: its demo line for that attempt's argument reaches the log, and
# the impostor never runs (it would create its marker and log "impostor ran").
race_dir="$launch_dir/race"
mkdir -p "$race_dir"
target="$race_dir/program.exe"
cp "$demo_exe" "$target"
timeout 7200 wine "$attacker_exe" race "$(win_path "$target")" "$demo_win" "$(win_path "$race_dir/stop")" \
    </dev/null >"$logs/race.out" 2>"$logs/race.err" 9>&- &
attacker=$!
launched=0 refused=0 other=0 unconfirmed=0 impostor=
for i in $(seq 1 "$race_attempts"); do
    # The demo program writes its line and ends, so its image is not held open between starts.
    start_program "$(win_path "$target")" "stderr:race-$i-end\n"
    if [[ "$code $body" == "200 " ]]; then
        launched=$((launched + 1))
        line="race-$i-end"
        confirmed=
        for _ in $(seq 1 200); do
            http --http1.1 GET /logs
            if [[ "$body" == *"impostor ran"* ]]; then impostor=1; break; fi
            if [[ "$body" == *"$line"* ]]; then confirmed=1; break; fi
            sleep 0.02
        done
        [[ -n "$confirmed" ]] || unconfirmed=$((unconfirmed + 1))
        [[ -n "$impostor" ]] && break
    elif [[ "$code $body" == "200 $refusal_head"* ]]; then
        refused=$((refused + 1))
    else
        other=$((other + 1))
        ((other <= 3)) && printf '# start answered: %q\n' "$code $body"
    fi
    ((i % 1000 == 0)) && echo "# exec race: $i attempts, $launched launched, $refused refused"
done
touch "$race_dir/stop"
wait "$attacker" || true  # its report is checked below
attacker_counts=$(tr -d '\r' <"$logs/race.out")
http --http1.1 POST /stop
http --http1.1 GET /logs
[[ "$body" == *"impostor ran"* ]] && impostor=1
check "the impostor never ran" "no marker, not in the log" \
      "$([[ -e "$target.ran" ]] && echo marker || echo 'no marker'), $([[ -n "$impostor" ]] && echo logged || echo 'not in the log')"
check "every launch ran the hashed bytes (its own line in the log)" "$launched of $launched" "$((launched - unconfirmed)) of $launched"
check "every start answered with a launch or the digest refusal" 0 "$other"
[[ "$attacker_counts" == rewrites* ]] || fail "the attacker ran and reported ($attacker_counts)"
((launched > 0 && refused > 0)) || echo "# note: the race did not produce both outcomes"
echo "# figure: exec race under Wine: $race_attempts attempts, $launched launched (each confirmed as the demo program), $refused refused by the digest check, $other other answers; attacker: $attacker_counts; impostor ran: never"

# --- the folder swap ---------------------------------------------------------------------------------
# The program file itself is held while it is hashed, but a caller who may rename its folder
# could move the folder away and put another of the same name, with an impostor under the
# program's name, in its place between the hash and the launch. The service launches the
# guarded file by its own final path with every folder on it held, so the impostor never runs.
swap_parent="$launch_dir/swap"
swap_dir="$swap_parent/tool"
mkdir -p "$swap_dir"
cp "$demo_exe" "$swap_dir/program.exe"
timeout 7200 wine "$attacker_exe" swap "$(win_path "$swap_dir")" program.exe "$(win_path "$swap_parent/stop")" \
    </dev/null >"$logs/swap.out" 2>"$logs/swap.err" 9>&- &
attacker=$!
launched=0 refused=0 failed=0 other=0 impostor=
for i in $(seq 1 "$race_attempts"); do
    start_program "$(win_path "$swap_dir/program.exe")" "stderr:swap-$i-end\n"
    if [[ "$code $body" == "200 " ]]; then
        launched=$((launched + 1))
    elif [[ "$code $body" =~ ^200\ .+\ \(os\ error\ [0-9]+\)$ ]]; then
        # The folders moved while the launch pinned them: it fails rather than guess.
        failed=$((failed + 1))
        ((failed <= 3)) && printf '# launch failed: %q\n' "$body"
    elif [[ "$code $body" == "200 $refusal_head"* ]]; then
        refused=$((refused + 1))
    else
        other=$((other + 1))
        ((other <= 3)) && printf '# start answered: %q\n' "$code $body"
    fi
    http --http1.1 GET /logs
    [[ "$body" == *"impostor ran"* ]] && { impostor=1; break; }
done
touch "$swap_parent/stop"
wait "$attacker" || true  # its report is checked below
swap_counts=$(tr -d '\r' <"$logs/swap.out")
http --http1.1 POST /stop
sleep 1  # time for a last impostor to write its line
http --http1.1 GET /logs
[[ "$body" == *"impostor ran"* ]] && impostor=1
[[ "$swap_counts" == *"impostor-markers 0" ]] || impostor=1
check "the impostor of the folder swap never ran" "not in the log, no marker" \
      "$([[ -n "$impostor" ]] && echo "ran ($swap_counts)" || echo 'not in the log, no marker')"
check "every swap start answered with a launch, a launch failure or the digest refusal" 0 "$other"
[[ "$swap_counts" == swaps* ]] || fail "the swapping attacker ran and reported ($swap_counts)"
echo "# figure: folder swap under Wine: $race_attempts attempts, $launched launched, $failed failed launches, $refused refused by the digest check, $other other answers; attacker: $swap_counts"

# --- service controls --------------------------------------------------------------------------
check "Interrogate is answered" "ok 4" "$(control control "$name" 4)"
# Wine's manager refuses undeclared controls itself (1052) before the handler; the handler's
# answer for them is covered by the decision table's unit test.
check "Pause is refused" "error 1052" "$(control control "$name" 2)"

# A child that keeps running across the stop.
start_program "$demo_win" "survivor"
wait_for_log "orvane demo program: argument (hex) $(hex_of survivor), argc 2" || fail "survivor launched"
wine_run 60 sc stop "$name"
check "sc stop" 0 "$rc"
wait_until 20 port_closed || fail "the service process ended"
wait_until 20 wine_prefix_processes_are 0 'orvane-helper-service\.exe' || true
check "service process gone" 0 "$(count_processes 'orvane-helper-service\.exe')"
check "reported stopped with exit code 0" "state 1 exit 0" "$(control query "$name" | cut -d' ' -f1-4)"
check "the launched program keeps running" 1 "$(count_processes 'orvane-demo-program\.exe')"

# Started again, while that program still runs: the port must be free (not inherited).
wait_port_unused || fail "port 47890 unused after the stop (is the listener inherited?)"
wine_run 60 sc start "$name"
check "sc start again" 0 "$rc"
wait_until 30 port_answers && pass "second start listens" || fail "second start listens"
http --http2-prior-knowledge GET /logs
check "a fresh service has an empty log" "" "$body"

# The program an earlier instance left running is the new instance's (launch_job.hpp): the
# next start ends it before launching, and a stop ends it, even after the service was killed.
demo_pids() { for pid in $(pgrep -f -- '\\orvane-demo-program\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"; done | paste -sd ' '; }
service_pid() { pgrep -f -- '\\orvane-helper-service\.exe' | while read -r pid; do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"; done; }
survivor=$(demo_pids)
check "one program survives the restart" 1 "$(wc -w <<<"$survivor")"
start_program "$demo_win" "successor"
wait_for_log "orvane demo program: argument (hex) $(hex_of successor), argc 2" || fail "successor launched"
successor=$(demo_pids)
check "the start after the restart ended the survivor: one program, another one" "1 no" \
      "$(wc -w <<<"$successor") $([[ $successor == "$survivor" ]] && echo yes || echo no)"
# Each wait re-runs its query: a value computed once before the loop never changes.
no_demo_program() { [[ -z $(demo_pids) ]]; }
killed=$(service_pid)
[[ -n $killed ]] && kill -KILL $killed || fail "the service process to kill was found"
wait_until 20 port_closed || fail "the killed service process ended"
# Wine's service manager did not report the killed service stopped within 30 s here (Windows
# marks it stopped at once); it accepts the next start all the same, which is what this case needs.
echo "# reported after the kill: $(control query "$name" | cut -d' ' -f1-4)"
wait_port_unused || fail "port 47890 unused after the kill"
wine_run 60 sc start "$name"
check "sc start after the kill" 0 "$rc"
wait_until 30 port_answers || fail "the service listens after the kill"
check "the program survives the killed service" "$successor" "$(demo_pids)"
http --http1.1 POST /stop
wait_until 10 no_demo_program || true
check "a stop after the kill ends the program the killed service launched" "" "$(demo_pids)"

wine_run 60 sc stop "$name"
check "sc stop again" 0 "$rc"
wait_until 20 port_closed || fail "second service process ended"

# --- listener failure: the port is taken -------------------------------------------------------
wait_port_unused || fail "port 47890 unused before the blocker"
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 47890)); s.listen(1)
print("bound", flush=True); time.sleep(60)' >"$logs/blocker.out" 2>&1 &
blocker=$!
wait_until 10 grep -q bound "$logs/blocker.out" || fail "port blocker started"
wine_run 60 sc start "$name"
wait_until 20 wine_prefix_processes_are 0 'orvane-helper-service\.exe' || true
check "listener failure reported as stopped with the socket error" "state 1 exit 10048" \
      "$(control query "$name" | cut -d' ' -f1-4)"
kill "$blocker" 2>/dev/null || true; wait "$blocker" 2>/dev/null || true

# --- started from a console ----------------------------------------------------------------------
wine_run 120 "$service_exe"
check "console start exit status" 1 "$rc"
err=$(tr -d '\r' <"$wine_err_file")
if [[ "$err" =~ ^Error:\ Winapi\(Os\ \{\ code:\ 1063,\ kind:\ Uncategorized,\ message:\ \"[^\"]+\"\ \}\)$ ]]; then
    pass "console start error line"
else
    fail "console start error line"; printf '       got: %q\n' "$err"
fi
# Written as given, not through the C runtime's text mode: one LF, no CR.
check "console start error line ends in LF alone (CR count, LF count)" "0 1" \
      "$(tr -cd '\r' <"$wine_err_file" | wc -c) $(tr -cd '\n' <"$wine_err_file" | wc -c)"

wine_run 60 sc delete "$name"
echo "# $failures failure(s)"
((failures == 0))
