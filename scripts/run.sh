#!/usr/bin/env bash
# Installs what is missing, builds the service and runs it in the foreground on
# 127.0.0.1:47890. Ctrl-C stops it. Extra arguments go to the configure step, e.g.
#   scripts/run.sh -DALLOWED_PROGRAM=/opt/tool/bin/tool
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build --preset release --target orvane-helper-service orvane-demo-program
echo "Serving on http://127.0.0.1:47890 (allowed program digest: $(cat build/release/generated/service/hub/build_config.hpp | sed -n 's/.*"\([0-9a-f]\{64\}\)".*/\1/p'))"
echo "Demo program: $(pwd)/build/release/orvane-demo-program"
exec build/release/src/orvane-helper-service
