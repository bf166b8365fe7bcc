#!/usr/bin/env bash
# The same sources build the same bytes: the packages (and executables) of a build folder are
# compared with those of a second, smaller build (the shipped targets only, no tests) made
# here from the same sources reached by another path, into another folder, under another
# umask, time zone and locale, without a compiler cache. SOURCE_DATE_EPOCH is left as the
# environment has it: unset, both builds take the last commit's time.
#
#   reproducible_test.sh SOURCE_DIR BUILD_DIR deb|windows [CMAKE_ARG...]
#
# CMAKE_ARG: the cache settings of BUILD_DIR that shape the packages (build type, allowed
# program, service user), given to the second build's configure step.
set -euo pipefail
source_dir=$(realpath "$1") build=$(realpath "$2") kind=$3
shift 3
work=$(mktemp -d /tmp/orvane-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$source_dir/tests/support/check.sh"
started=$SECONDS

# --- the build folder's own packages, made now under this environment --------------------------
mkdir "$work/first"
pack() {  # pack GENERATOR CPACK_CONFIG OUT_DIR
    (cd "$3" && cpack -G "$1" --config "$2" -B "$3") >"$3/cpack.log" 2>&1 || { cat "$3/cpack.log"; exit 1; }
}
case $kind in
    deb) pack DEB "$build/CPackConfig.cmake" "$work/first" ;;
    windows) pack ZIP "$build/CPackConfig.cmake" "$work/first"; cp "$build"/orvane-helper-service-*-x64.msi "$work/first/" ;;
    *) echo "unknown kind $kind" >&2; exit 2 ;;
esac

# --- the second build ------------------------------------------------------------------------------
# Another umask, time zone and locale than this shell's, whatever these are.
[[ $(umask) == 0077 ]] && second_umask=0022 || second_umask=0077
[[ ${TZ:-} == Pacific/Kiritimati ]] && second_tz=America/Adak || second_tz=Pacific/Kiritimati
[[ ${LC_ALL:-${LANG:-}} == C.UTF-8 ]] && second_locale=POSIX || second_locale=C.UTF-8
# The sources through a link: a path that lands in an artifact differs between the two builds.
ln -s "$source_dir" "$work/sources-seen-through-another-path"
second_source=$work/sources-seen-through-another-path
second_build=$work/a-second-build-folder
toolchain=()
[[ $kind == windows ]] && toolchain=("-DCMAKE_TOOLCHAIN_FILE=$second_source/cmake/toolchain-mingw64.cmake")
targets=(orvane-helper-service orvane-demo-program)
[[ $kind == windows ]] && targets+=(msi)
echo "# second build: $second_build, umask $second_umask, TZ=$second_tz, LC_ALL=$second_locale"
(
    umask "$second_umask"
    export TZ=$second_tz LC_ALL=$second_locale CCACHE_DISABLE=1
    unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
    cmake -S "$second_source" -B "$second_build" -G "Unix Makefiles" "${toolchain[@]}" \
          -DORVANE_BUILD_TESTS=OFF "$@" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
    cmake --build "$second_build" -j2 --target "${targets[@]}" >"$work/build.log" 2>&1 ||
        { tail -n 40 "$work/build.log"; exit 1; }
    mkdir "$work/second"
    case $kind in
        deb) pack DEB "$second_build/CPackConfig.cmake" "$work/second" ;;
        windows) pack ZIP "$second_build/CPackConfig.cmake" "$work/second"
                 cp "$second_build"/orvane-helper-service-*-x64.msi "$work/second/" ;;
    esac
)
echo "# second build and its packages took $((SECONDS - started)) s"

# --- compared ----------------------------------------------------------------------------------------
compare() {  # compare NAME FIRST SECOND
    local a b
    a=$(sha256sum <"$2" | cut -c1-16) b=$(sha256sum <"$3" | cut -c1-16)
    echo "# $1: $a $b"
    check "$1: identical" yes "$(cmp -s "$2" "$3" && echo yes || echo no)"
}
# The Windows executables as built (a Release build, no debug information); the Linux build's
# carry debug information naming their folders, and are compared as the .deb holds them.
if [[ $kind == windows ]]; then
    compare "service executable" "$build/src/orvane-helper-service.exe" "$second_build/src/orvane-helper-service.exe"
    compare "demo program" "$build/orvane-demo-program.exe" "$second_build/orvane-demo-program.exe"
    shipped=$second_build/src/orvane-helper-service.exe
else
    dpkg-deb --extract "$(echo "$work"/second/*.deb)" "$work/second/root"
    shipped=$work/second/root/usr/bin/orvane-helper-service
fi
for package in "$work"/first/*.{deb,zip,msi}; do
    [[ -f $package ]] || continue
    name=$(basename "$package")
    if [[ -f $work/second/$name ]]; then
        compare "$name" "$package" "$work/second/$name"
    else
        fail "$name: the second build made it too"
    fi
done
check "the shipped service executable names neither build's folders" "" \
      "$(grep -aoF -e "$work" -e "$build" -e "$source_dir" "$shipped" | sort -u)"

((failures == 0))
