#!/usr/bin/env bash
# The README's "own allowed program" options: a fresh configure of this source tree with each
# of them fixes the digest the service is built with, and a wrong value stops the configure
# with a message that says what is wrong.
#
#   build_options_test.sh SOURCE_DIR
set -u
source_dir=$(realpath "$1")
work=$(mktemp -d /tmp/orvane-build-options.XXXXXX)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/../support/check.sh"

program=$work/tool
printf 'not really a program\n' >"$program"
program_digest=$(sha256sum "$program" | cut -d' ' -f1)
given=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef

n=0
# configure OPTION: sets status, digest (from the generated header) and log
configure() {
    n=$((n + 1))
    cmake -S "$source_dir" -B "$work/build$n" -DORVANE_BUILD_TESTS=OFF "$1" >"$work/log$n" 2>&1
    status=$?
    digest=$(sed -n 's/.*ALLOWED_PROGRAM_SHA256\[\] = "\([^"]*\)".*/\1/p' \
             "$work/build$n/generated/service/hub/allowed_digest.hpp" 2>/dev/null)
    log=$(tr -s ' \n' ' ' <"$work/log$n")  # CMake wraps its messages
}

configure "-DALLOWED_PROGRAM=$program"
check "ALLOWED_PROGRAM: the digest of that file" "0 $program_digest" "$status $digest"
configure "-DALLOWED_PROGRAM_SHA256=$given"
check "ALLOWED_PROGRAM_SHA256: the digest itself" "0 $given" "$status $digest"

# option | a piece of the message it must stop with
refusals=(
    "-DALLOWED_PROGRAM_SHA256=${given^^}|must be 64 lowercase hexadecimal characters"
    "-DALLOWED_PROGRAM_SHA256=${given:1}|must be exactly 64 lowercase hexadecimal characters; got 63"
    "-DALLOWED_PROGRAM=$work/no-such-file|ALLOWED_PROGRAM names no readable file"
    "-DALLOWED_PROGRAM=$work|ALLOWED_PROGRAM names no readable file"
)
for row in "${refusals[@]}"; do
    option=${row%%|*} message=${row#*|}
    configure "$option"
    check "refused: ${option/$work/WORK}" "failed, says: $message" \
          "$( ((status != 0)) && echo failed || echo succeeded), says: $([[ $log == *"$message"* ]] && echo "$message" || echo "${log: -300}")"
done

((failures == 0))
