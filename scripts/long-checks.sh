#!/usr/bin/env bash
# The long reliability runs, whose figures docs/reliability.md records:
#   stress  the load and fault tests with their full counts (1 000 connections, 10 000
#           start/stop cycles, 10 000 exec-race attempts, ...) against the dev build
#   wine    the Windows end-to-end suite under Wine with ORVANE_WINE_RACE_ATTEMPTS (default
#           10 000) start requests in its exec race, against the windows build
#   fuzz    every libFuzzer target for ORVANE_FUZZ_RUNS executions (default 10 000 000), or
#           at most ORVANE_FUZZ_MAX_SECONDS seconds each when that is set; ORVANE_FUZZ_TARGETS
#           (a regular expression) picks some targets only
# Figures go to build/long-checks/. Run as root on Debian 12, after scripts/test.sh has
# installed what is needed, on an otherwise idle machine: libFuzzer's 10 s limit per input
# counts wall time, so a fuzzer starved of CPU can stop with a false time-out. Pass parts to run only those: scripts/long-checks.sh fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

parts=("$@")
((${#parts[@]})) || parts=(stress wine fuzz)
out="$PWD/build/long-checks"
mkdir -p "$out"
runs="${ORVANE_FUZZ_RUNS:-10000000}"
dev_dir="${ORVANE_DEV_DIR:-build/dev}"      # build folders, overridable so as not to share them
fuzz_dir="${ORVANE_FUZZ_DIR:-build/fuzz}"
windows_dir="${ORVANE_WINDOWS_DIR:-build/windows}"

sysctl -q -w net.ipv4.ip_local_reserved_ports=47890 2>/dev/null || true

for part in "${parts[@]}"; do
  case "$part" in
    stress)
      cmake --preset dev -B "$dev_dir" >/dev/null
      cmake --build "$dev_dir" -j2 --target orvane_stress_tests
      rm -f "$out/stress-figures.txt"
      ORVANE_STRESS_FULL=1 ORVANE_STRESS_REPORT="$out/stress-figures.txt" \
        ctest --test-dir "$dev_dir" -L stress --output-on-failure --timeout 3600
      echo "=== stress figures"; cat "$out/stress-figures.txt"
      ;;
    wine)
      cmake --preset windows -B "$windows_dir" >/dev/null
      cmake --build "$windows_dir" -j2
      # Run directly rather than through ctest, whose time limit for the suite is made for
      # the test command's short race.
      ORVANE_WINE_RACE_ATTEMPTS="${ORVANE_WINE_RACE_ATTEMPTS:-10000}" \
        bash tests/windows/wine_e2e.sh "$windows_dir/src/orvane-helper-service.exe" \
          "$windows_dir/orvane-demo-program.exe" "$windows_dir/tests/windows/orvane-service-control-client.exe" \
          "$windows_dir/tests/windows/orvane-exec-race-attacker.exe" >"$out/wine.log" 2>&1 ||
        { tail -50 "$out/wine.log"; echo "the Windows suite failed: see $out/wine.log" >&2; exit 1; }
      grep -o '# figure: .*' "$out/wine.log" | sed 's/^# figure: //' | tee "$out/wine-figures.txt"
      ;;
    fuzz)
      cmake --preset fuzz -B "$fuzz_dir" >/dev/null
      cmake --build "$fuzz_dir" -j2
      echo "# $(date -u '+%F %T') runs=$runs${ORVANE_FUZZ_MAX_SECONDS:+ max_seconds=$ORVANE_FUZZ_MAX_SECONDS}" >>"$out/fuzz-figures.txt"
      # The same seeds and options as the bounded runs of the test command, with a count
      # instead of a time. A crash, leak or sanitizer report stops the script.
      while IFS= read -r name; do
        args=$(ctest --test-dir "$fuzz_dir" -R "^${name}\$" --show-only=json-v1 |
               python3 -c 'import json,sys; t=json.load(sys.stdin)["tests"][0]["command"]; print("\n".join(a for a in t[1:] if not a.startswith("-max_total_time=")))')
        mapfile -t argv <<<"$args"
        start=$(date +%s)
        log="$out/$name.log"
        ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
          "$fuzz_dir/fuzz/$name" -runs="$runs" ${ORVANE_FUZZ_MAX_SECONDS:+-max_total_time=$ORVANE_FUZZ_MAX_SECONDS} \
          -print_final_stats=1 -artifact_prefix="$out/" "${argv[@]}" >"$log" 2>&1 ||
          { tail -50 "$log"; echo "$name failed: see $log" >&2; exit 1; }
        done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1)
        echo "$name: $done_line (wall $(( $(date +%s) - start )) s)" | tee -a "$out/fuzz-figures.txt"
      done < <(ctest --test-dir "$fuzz_dir" -L fuzz -R "${ORVANE_FUZZ_TARGETS:-.}" --show-only=json-v1 |
               python3 -c 'import json,sys; print("\n".join(t["name"] for t in json.load(sys.stdin)["tests"]))')
      ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
  esac
done
