#!/usr/bin/env bash
# Installs what building and testing need, from Debian's archive only. Idempotent: packages
# already present are not fetched again. Run as root on Debian 12.
#   scripts/install-deps.sh          what building and running the service needs
#   scripts/install-deps.sh --test   also the test, sanitizer, fuzzing and Windows tool chains
set -euo pipefail

# file and python3: what `cpack -G DEB` runs besides the compiler's tools (dpkg-shlibdeps comes
# with build-essential).
packages=(build-essential cmake pkg-config libboost-dev libnghttp2-dev libssl-dev libsystemd-dev curl file python3)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(googletest libgtest-dev libcurl4-openssl-dev clang libclang-rt-14-dev
             mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev
             libbenchmark-dev nghttp2-client wrk nginx-light h2o iproute2 procps lintian devscripts
             msitools wixl faketime osslsigncode libfuse3-dev fuse3 systemd-container mmdebstrap)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
