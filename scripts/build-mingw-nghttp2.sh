#!/usr/bin/env bash
# Builds a static, library-only nghttp2 for x86_64-w64-mingw32 from Debian's source package.
#
#   scripts/build-mingw-nghttp2.sh [PREFIX]
#
# PREFIX defaults to $ORVANE_NGHTTP2_PREFIX, else ~/.cache/orvane/mingw-nghttp2. The script is
# idempotent: when PREFIX holds a build of the current recipe (this script and the toolchain
# file, whose digest PREFIX/recipe.sha256 records) it returns at once; a build of another recipe
# is replaced. PREFIX/debian-source-version names the Debian source package it was built from.
# It needs apt's source lists; when none names bookworm main it adds one (root only).
set -euo pipefail

# Both resolved before the script changes into its work folder: it may be called by a relative
# path, with a relative PREFIX.
self="$(realpath "${BASH_SOURCE[0]}")"
toolchain="$(cd "$(dirname "$self")/.." && pwd)/cmake/toolchain-mingw64.cmake"
prefix="$(realpath -m "${1:-${ORVANE_NGHTTP2_PREFIX:-$HOME/.cache/orvane/mingw-nghttp2}}")"
recipe="$(cat "$self" "$toolchain" | sha256sum | cut -d' ' -f1)"
if [[ -f "$prefix/lib/libnghttp2.a" && -f "$prefix/include/nghttp2/nghttp2.h" &&
      "$(cat "$prefix/recipe.sha256" 2>/dev/null)" == "$recipe" ]]; then
    echo "nghttp2 for mingw already in $prefix"
    exit 0
fi

for tool in x86_64-w64-mingw32-gcc-posix cmake dpkg-source; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

# apt-get source needs a deb-src entry; the images here ship binary entries only.
if ! apt-cache showsrc nghttp2 >/dev/null 2>&1 || [[ -z "$(apt-cache showsrc nghttp2 2>/dev/null)" ]]; then
    if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        echo "adding a deb-src entry for bookworm main"
        cat > /etc/apt/sources.list.d/orvane-bookworm-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    fi
    apt-get update -qq
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-nghttp2.XXXXXX")"
trap 'rm -rf "$work" "$prefix.new.$$" "$prefix.old.$$"' EXIT
cd "$work"
# Source only: no build dependencies, no signature check of the binary side.
apt-get source --download-only nghttp2 >/dev/null 2>apt-source.log || { cat apt-source.log >&2; exit 1; }
dpkg-source --no-check -x ./nghttp2_*.dsc src >/dev/null

source_version=$(sed -n 's/^Version: //p' ./nghttp2_*.dsc)

# Installed into a fresh folder beside PREFIX, which then takes its place: a build that uses
# PREFIX meanwhile sees the old library or the new one, never half of each.
stage="$prefix.new.$$"
rm -rf "$stage"
mkdir -p "$(dirname "$prefix")"
# HAVE_CLOCK_GETTIME=0: the configure probe finds winpthreads' clock_gettime; nghttp2's own
# fallback keeps that dependency out of the static archive.
# -ffile-prefix-map: the library's assertion strings name its source files; without the map they
# hold this random work folder, and so would every executable linked with it.
cmake -S src -B build -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$work=/usr/src/nghttp2-$source_version" \
    -DCMAKE_INSTALL_PREFIX="$stage" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DENABLE_DOC=OFF -DENABLE_HPACK_TOOLS=OFF -DENABLE_EXAMPLES=OFF -DENABLE_APP=OFF \
    -DHAVE_CLOCK_GETTIME=0 -DBUILD_TESTING=OFF >cmake-configure.log 2>&1 \
    || { cat cmake-configure.log >&2; exit 1; }
cmake --build build -j"$(nproc)" >cmake-build.log 2>&1 || { tail -50 cmake-build.log >&2; exit 1; }
cmake --install build >/dev/null
# Some versions install the archive as libnghttp2_static.a.
if [[ ! -f "$stage/lib/libnghttp2.a" && -f "$stage/lib/libnghttp2_static.a" ]]; then
    cp "$stage/lib/libnghttp2_static.a" "$stage/lib/libnghttp2.a"
fi
test -f "$stage/lib/libnghttp2.a"
if grep -qaF "$work" "$stage/lib/libnghttp2.a"; then
    echo "the library still names its build folder $work" >&2
    exit 1
fi
echo "$source_version" >"$stage/debian-source-version"
echo "$recipe" >"$stage/recipe.sha256"
rm -rf "$prefix.old.$$"
[[ ! -e $prefix ]] || mv "$prefix" "$prefix.old.$$"
mv "$stage" "$prefix"
rm -rf "$prefix.old.$$"
echo "nghttp2 for mingw $source_version installed in $prefix"
