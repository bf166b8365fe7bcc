#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs the whole test suite:
#   dev      unit and end-to-end tests (the real executable over HTTP/1.0, 1.1 and h2c)
#   asan     the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the same under ThreadSanitizer
#   fuzz     a bounded run of every libFuzzer target
#   windows  the cross-built service registered and driven through Wine's service manager
# Run as root on Debian 12. Pass configuration names to run only those: scripts/test.sh dev asan
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test

# 47890 lies in Linux's default ephemeral range; reserve it so an unrelated outgoing
# connection cannot hold it while the tests need it.
sysctl -q -w net.ipv4.ip_local_reserved_ports=47890 2>/dev/null || echo "note: could not reserve port 47890"

configs=("$@")
((${#configs[@]})) || configs=(dev asan tsan fuzz windows)

run_linux() {  # preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  # No second run for a test that fails: a failure that goes away when retried is a race to
  # find (in the test or the service), not noise to hide.
  ctest --preset "$1"
}

for config in "${configs[@]}"; do
  echo "=== $config"
  case "$config" in
    dev|asan|tsan) run_linux "$config" ;;
    fuzz)
      cmake --preset fuzz >/dev/null
      cmake --build --preset fuzz
      ctest --test-dir build/fuzz -L fuzz --output-on-failure
      ;;
    windows)
      cmake --workflow --preset windows
      ctest --preset windows
      ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
  esac
done
echo "=== all configurations passed: ${configs[*]}"
