#!/usr/bin/env bash
# The README's "own allowed program" options: a fresh configure of this source tree with each
# of them fixes the digest and size the service is built with, and a wrong value stops the configure
# with a message that says what is wrong.
#
#   build_options_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(realpath "$1")
work=$(mktemp -d /tmp/orvane-build-options.XXXXXX)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/../support/check.sh"

program=$work/tool
printf 'not really a program\n' >"$program"
program_digest=$(sha256sum "$program" | cut -d' ' -f1)
program_size=$(stat -c %s "$program")
given=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef

n=0
# configure OPTION...: sets status, digest, size and log_lines (from the generated header) and log
configure() {
    n=$((n + 1))
    status=0
    cmake -S "$source_dir" -B "$work/build$n" -DORVANE_BUILD_TESTS=OFF "$@" >"$work/log$n" 2>&1 || status=$?
    local header=$work/build$n/generated/service/hub/build_config.hpp
    digest=$(sed -n 's/.*ALLOWED_PROGRAM_SHA256\[\] = "\([^"]*\)".*/\1/p' "$header" 2>/dev/null || true)
    size=$(sed -n 's/.*ALLOWED_PROGRAM_SIZE = \([0-9]*\)U;.*/\1/p' "$header" 2>/dev/null || true)
    log_lines=$(sed -n 's/.*MAX_LOG_LINES = \([0-9]*\);.*/\1/p' "$header" 2>/dev/null || true)
    log=$(tr -s ' \n' ' ' <"$work/log$n")  # CMake wraps its messages
}

configure "-DALLOWED_PROGRAM=$program"
check "ALLOWED_PROGRAM: the digest and size of that file" "0 $program_digest $program_size" "$status $digest $size"
configure "-DALLOWED_PROGRAM_SHA256=$given" "-DALLOWED_PROGRAM_SIZE=123456"
check "ALLOWED_PROGRAM_SHA256 with ALLOWED_PROGRAM_SIZE: the digest and size themselves" "0 $given 123456" \
      "$status $digest $size"

# The log buffer's size: 100 entries unless the build says otherwise.
check "the log buffer keeps 100 entries by default" "0 100" "$status $log_lines"
configure "-DALLOWED_PROGRAM=$program" -DORVANE_MAX_LOG_LINES=250
check "ORVANE_MAX_LOG_LINES=250: the log buffer's size" "0 250" "$status $log_lines"

# The package's version: the project's, and with ORVANE_DEB_REVISION a Debian revision after it
# (what apt compares, and the service's service-started record reports).
project_version=$(sed -n 's/^project(OrvaneHelperService VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
package_version() {
    grep -q '^set(CPACK_DEBIAN_PACKAGE_RELEASE "2")' "$work/build$n/CPackConfig.cmake" && echo "$project_version-2" ||
        echo "$project_version"
}
configure
check "no revision: the project's version" "0 Package version: $project_version $project_version" \
      "$status $(grep -o 'Package version: [^ ]*' "$work/log$n") $(package_version)"
configure -DORVANE_DEB_REVISION=2
check "ORVANE_DEB_REVISION=2: the package's version and the service's" \
      "0 Package version: $project_version-2 $project_version-2" \
      "$status $(grep -o 'Package version: [^ ]*' "$work/log$n") $(package_version)"

# options (separated by spaces) | a piece of the message it must stop with
refusals=(
    "-DALLOWED_PROGRAM_SHA256=${given^^} -DALLOWED_PROGRAM_SIZE=1|must be 64 lowercase hexadecimal characters"
    "-DALLOWED_PROGRAM_SHA256=${given:1} -DALLOWED_PROGRAM_SIZE=1|must be exactly 64 lowercase hexadecimal characters; got 63"
    "-DALLOWED_PROGRAM_SHA256=$given|ALLOWED_PROGRAM_SHA256 needs ALLOWED_PROGRAM_SIZE=<bytes>"
    "-DALLOWED_PROGRAM_SHA256=$given -DALLOWED_PROGRAM_SIZE=|ALLOWED_PROGRAM_SHA256 needs ALLOWED_PROGRAM_SIZE=<bytes>"
    "-DALLOWED_PROGRAM_SHA256=$given -DALLOWED_PROGRAM_SIZE=12kB|ALLOWED_PROGRAM_SIZE must be the allowed program's size in bytes"
    "-DALLOWED_PROGRAM_SHA256=$given -DALLOWED_PROGRAM_SIZE=1234567890123456789|ALLOWED_PROGRAM_SIZE must be the allowed program's size in bytes"
    "-DALLOWED_PROGRAM=$work/no-such-file|ALLOWED_PROGRAM names no readable file"
    "-DALLOWED_PROGRAM=$work|ALLOWED_PROGRAM names no readable file"
    "-DORVANE_DEB_REVISION=a1|ORVANE_DEB_REVISION must start with a digit"
    "-DORVANE_DEB_REVISION=1-2|ORVANE_DEB_REVISION must start with a digit"
    "-DORVANE_MAX_LOG_LINES=0|ORVANE_MAX_LOG_LINES must be a whole number from 1 to 99999"
    "-DORVANE_MAX_LOG_LINES=1e3|ORVANE_MAX_LOG_LINES must be a whole number from 1 to 99999"
)
for row in "${refusals[@]}"; do
    option=${row%%|*} message=${row#*|}
    read -ra options <<<"$option"
    configure "${options[@]}"
    check "refused: ${option/$work/WORK}" "failed, says: $message" \
          "$( ((status != 0)) && echo failed || echo succeeded), says: $([[ $log == *"$message"* ]] && echo "$message" || echo "${log: -300}")"
done

((failures == 0))
