#!/usr/bin/env bash
# Authenticode signing with a throw-away certificate made here: the ZIP's executable and the
# MSI (and the executable inside it) are signed when the build names a key, the signatures
# verify against that certificate, and removing them gives back the unsigned executable's bytes,
# which are the reproducible ones, and the unsigned package's contents.
#
#   authenticode_test.sh BUILD_DIR BUILD_MSI_CMAKE WXS SERVICE_EXE README STRIP
set -euo pipefail
build=$(realpath "$1") build_msi=$2 wxs=$3 service_exe=$4 readme=$5 strip=$6
work=$(mktemp -d /tmp/orvane-authenticode.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../../tests/support/check.sh"
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=Orvane test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1; }
signed() { osslsigncode extract-signature -in "$1" -out "$work/sig.der" >/dev/null 2>&1 && echo yes || echo no; }

# --- the ZIP: cpack signs the staged executable ----------------------------------------------------
pack() {  # pack OUT_DIR [CPACK_ARG...]
    mkdir "$1"
    (cd "$1" && cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$1" "${@:2}") >"$1/cpack.log" 2>&1 ||
        { cat "$1/cpack.log"; exit 1; }
    (cd "$1" && cmake -E tar xf ./*.zip)
    echo "$1"/*/bin/orvane-helper-service.exe
}
plain_exe=$(pack "$work/zip-plain")
signed_exe=$(pack "$work/zip-signed" -D "CPACK_ORVANE_SIGN_CERT=$work/cert.pem" -D "CPACK_ORVANE_SIGN_KEY=$work/key.pem")
check "ZIP without a key: executable unsigned" no "$(signed "$plain_exe")"
check "ZIP with a key: the executable's signature verifies against the certificate" 0 \
      "$(verify "$signed_exe"; echo $?)" cat "$work/verify.log"
osslsigncode remove-signature -in "$signed_exe" -out "$work/unsigned.exe" >/dev/null
check "ZIP: without its signature, the executable is the unsigned one" yes \
      "$(cmp -s "$plain_exe" "$work/unsigned.exe" && echo yes || echo no)"

# --- the MSI: the executable inside and the package signed -----------------------------------------
build() {  # build OUTPUT [ARG...]
    cmake -DWXS="$wxs" -DVERSION=0.1.0 -DSERVICE_EXE="$service_exe" -DREADME="$readme" -DSTRIP="$strip" \
          -DOUTPUT="$1" "${@:2}" -P "$build_msi" >"$work/build-msi.log" 2>&1 || { cat "$work/build-msi.log"; exit 1; }
}
build "$work/plain.msi"
build "$work/signed.msi" -DSIGN_CERT="$work/cert.pem" -DSIGN_KEY="$work/key.pem"
check "MSI without a key: unsigned" no "$(signed "$work/plain.msi")"
check "MSI with a key: its signature verifies against the certificate" 0 \
      "$(verify "$work/signed.msi"; echo $?)" cat "$work/verify.log"
msiextract -C "$work/extracted" "$work/signed.msi" >/dev/null
inner=$(find "$work/extracted" -name orvane-helper-service.exe)
check "MSI with a key: the executable inside verifies" 0 "$(verify "$inner"; echo $?)" cat "$work/verify.log"
check "MSI: signed twice from the same inputs, the same bytes (signing time SOURCE_DATE_EPOCH)" yes \
      "$(build "$work/signed-again.msi" -DSIGN_CERT="$work/cert.pem" -DSIGN_KEY="$work/key.pem"
         cmp -s "$work/signed.msi" "$work/signed-again.msi" && echo yes || echo no)"
# The package's signature removed: the package as it was before it was signed, table by table
# and stream by stream. Not byte for byte: osslsigncode writes the compound file's directory
# anew, in its own order.
osslsigncode sign -certs cert.pem -key key.pem -h sha256 -in "$work/plain.msi" -out "$work/plain-signed.msi" >/dev/null
osslsigncode remove-signature -in "$work/plain-signed.msi" -out "$work/plain-unsigned.msi" >/dev/null
dump() { mkdir "$2" && msidump --tables --streams --directory "$2" "$1" >/dev/null; }
dump "$work/plain.msi" "$work/dump-plain"
dump "$work/plain-unsigned.msi" "$work/dump-unsigned"
check "MSI: without its signature, the package holds the unsigned one's tables, streams and summary" "" \
      "$(diff -r "$work/dump-plain" "$work/dump-unsigned" 2>&1)"
# Its size within one 512-byte sector: the directory osslsigncode writes anew may take one
# sector more or less than wixl's, depending on how the streams fill their sectors.
size_plain=$(stat -c %s "$work/plain.msi") size_unsigned=$(stat -c %s "$work/plain-unsigned.msi")
check "MSI: ... and has its size, within one sector" yes \
      "$( (( size_unsigned - size_plain <= 512 && size_plain - size_unsigned <= 512 )) && echo yes || echo "no: $size_plain, $size_unsigned")"

((failures == 0))
