#!/bin/bash
# Builds the release preset and measures the service against the reference servers (nginx and
# h2o) and tools on this machine; writes bench/RESULTS.md. Takes about 12 minutes on two cores. Figures can be
# picked with ONLY=h1,h2c,close,logs,startup,idle,digest,capture,cycles; see bench/figures.py for the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
for pkg in nginx h2o wrk nghttp2-client libbenchmark-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing="${missing:-} $pkg"
done
if [ -n "${missing:-}" ]; then
  apt-get install -y --no-install-recommends $missing
fi
BUILD="${BUILD:-$PWD/build/release}"
cmake --preset release -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j2 --target orvane-helper-service orvane-demo-program orvane-bench-kernels \
  orvane-bench-launch-cycle
# The digest figure needs a service that hashes a DIGEST_MIB MiB file instead of refusing it
# unread for its size: a second build that allows files of that size (and a digest none has).
DIGEST_BUILD="${DIGEST_BUILD:-$BUILD-digest}"
if [[ -z "${ONLY:-}" || ",$ONLY," == *,digest,* ]]; then
  cmake --preset release -B "$DIGEST_BUILD" -DORVANE_BUILD_TESTS=OFF \
        -DALLOWED_PROGRAM_SHA256=0000000000000000000000000000000000000000000000000000000000000000 \
        -DALLOWED_PROGRAM_SIZE=$(( ${DIGEST_MIB:-1024} << 20 )) >/dev/null
  cmake --build "$DIGEST_BUILD" -j2 --target orvane-helper-service
fi
"$BUILD/bench/orvane-bench-kernels" --benchmark_min_time=0.2 | tee "$BUILD/bench/kernels.txt"
BUILD="$BUILD" DIGEST_BUILD="$DIGEST_BUILD" KERNELS="$BUILD/bench/kernels.txt" /usr/bin/python3 bench/figures.py
