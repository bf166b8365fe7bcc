#!/usr/bin/env bash
# The Linux install commands (docs/install-linux.md), run as written on a copy of this source tree, as on a
# machine prepared by `scripts/install-deps.sh` without --test: in a mount namespace of its own
# the libraries only --test installs (GoogleTest, Google Benchmark, libcurl's headers) are
# hidden, and /opt/tool/bin/tool, the page's allowed program, is the demo program. Every
# command up to the package runs; the last, `apt install`, is checked to name the package that
# was made (the package's install under systemd is packaging_deb_under_systemd's).
#
#   readme_install_test.sh SOURCE_DIR BUILD_DIR DEMO_PROGRAM
#
# A release build of the service: a few minutes without a compiler cache. The copy lies in
# BUILD_DIR/readme-install, at the same place every run, so a compiler cache set through
# CMAKE_CXX_COMPILER_LAUNCHER finds the earlier run's objects. Exits 77 (skipped) without root.
set -euo pipefail
source_dir=$(realpath "$1") build=$(realpath "$2") demo=$(realpath "$3")
((EUID == 0)) || { echo "skip - mount namespaces need root"; exit 77; }
source "$source_dir/tests/support/check.sh"

# The first sh block of the section "Installing on Linux".
commands=$(awk '/^## Installing on Linux/ {in_section = 1; next}
                in_section && /^## / {exit}
                in_section && /^```sh$/ {in_block = 1; next}
                in_block && /^```$/ {exit}
                in_block {print}' "$source_dir/docs/install-linux.md")
deb=$(sed -n 's|^apt install \./||p' <<<"$commands")
check "the install page's block ends with the install of a package it builds" yes \
      "$([[ $deb == build/*.deb && $(tail -n 1 <<<"$commands") == "apt install ./$deb" ]] && echo yes)" echo "$commands"
build_commands=$(grep -v '^apt install ' <<<"$commands")

work=$build/readme-install
tree=$work/tree
rm -rf "$work" && mkdir -p "$tree"
# The tracked files, as a clone has them.
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$source_dir" ls-files -z | (cd "$source_dir" && xargs -0 cp --parents -t "$tree")
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
else
    tar -C "$source_dir" --exclude=./build -cf - . | tar -C "$tree" -xf -
fi
multiarch=$(gcc -print-multiarch)
hidden=(/usr/include/gtest /usr/include/gmock /usr/include/benchmark /usr/src/googletest
        "/usr/include/$multiarch/curl" "/usr/lib/$multiarch/cmake/GTest" "/usr/lib/$multiarch/cmake/benchmark")

started=$SECONDS
status=0
unshare --mount --propagation private bash -euo pipefail -c '
    tree=$1 demo=$2 commands=$3; shift 3
    for folder; do [[ ! -d $folder ]] || mount -t tmpfs -o ro,size=4k none "$folder"; done
    mount -t tmpfs -o size=64m none /opt
    install -D -m 0755 "$demo" /opt/tool/bin/tool
    cd "$tree"
    echo "$commands" | bash -euxo pipefail
' readme-install "$tree" "$demo" "$build_commands" "${hidden[@]}" >"$work/log" 2>&1 || status=$?
echo "# the install page's commands took $((SECONDS - started)) s"
check "the README's commands up to the package succeed" 0 "$status" tail -n 40 "$work/log"
check "apt install names the package that was made" yes "$([[ -f $tree/$deb ]] && echo yes)" ls "$tree/build"/*/
if [[ -f $tree/$deb ]]; then
    check "the package allows /opt/tool/bin/tool" "$(sha256sum <"$demo" | cut -d' ' -f1)" \
          "$(dpkg-deb --field "$tree/$deb" Description | grep -oE '^ ?[0-9a-f]{64}$' | tr -d ' ')"
fi
rm -rf "$work"

((failures == 0))
