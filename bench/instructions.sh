#!/usr/bin/env bash
# Instructions the service executes for a fixed request workload, counted by callgrind: a
# figure that does not depend on the machine's load, for comparing two builds of the service.
#
#   bench/instructions.sh SERVICE_EXECUTABLE [ROUNDS]
#
# Runs in a network namespace of its own (root), so port 47890 is its own. The workload: start,
# ROUNDS GET /ping over one HTTP/1.1 keep-alive connection (curl), ROUNDS over one h2c connection
# (h2load), and ROUNDS / 10 start requests for a file of another size (refused without being
# read); then SIGTERM. Prints the total instruction count (all threads, start-up and exit included).
set -euo pipefail
exe=$(realpath "$1") rounds=${2:-500}
if [[ ${ORVANE_IN_NETNS:-} != 1 ]]; then
    exec env ORVANE_IN_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
out=$(mktemp -d /tmp/orvane-instructions.XXXXXX)
pid=""
trap '[[ -z $pid ]] || kill -KILL "$pid" 2>/dev/null; rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" "$exe" 2>"$out/valgrind.log" &
pid=$!
for _ in $(seq 300); do curl -s -o /dev/null http://127.0.0.1:47890/ping && break; sleep 0.1; done
urls=()
for _ in $(seq "$rounds"); do urls+=(http://127.0.0.1:47890/ping); done
curl -s "${urls[@]}" >/dev/null
h2load --no-tls-proto=h2c -n "$rounds" -c 1 -m 1 http://127.0.0.1:47890/ping >"$out/h2load.log"
grep -q "succeeded, 0 failed, 0 errored" "$out/h2load.log" || { cat "$out/h2load.log" >&2; exit 1; }
for _ in $(seq $((rounds / 10))); do
    curl -s -o /dev/null -H 'Content-Type: application/json' -d '{"path": "/etc/hostname", "arg": ""}' \
        http://127.0.0.1:47890/start
done
kill -TERM "$pid"
wait "$pid"
pid=""
sed -n 's/^summary: //p' "$out/callgrind.out"
