# orvane_authenticode_sign(<file> <certificate> <key> <epoch>): signs a Windows executable or
# Installer package in place with osslsigncode (Debian package osslsigncode), when both the
# certificate (PEM or DER, with any intermediates) and its private key are named; else does
# nothing. The signing time is the epoch given (SOURCE_DATE_EPOCH), so signing the same bytes
# with the same key gives the same signature; `osslsigncode remove-signature` gives back the
# unsigned bytes. No time-stamping service is asked: a signature then verifies only while the
# certificate is valid.
function(orvane_authenticode_sign file cert key epoch)
  if(cert STREQUAL "" AND key STREQUAL "")
    return()
  endif()
  if(cert STREQUAL "" OR key STREQUAL "")
    message(FATAL_ERROR "Signing needs both a certificate and a key (ORVANE_SIGN_CERT and ORVANE_SIGN_KEY)")
  endif()
  find_program(ORVANE_OSSLSIGNCODE osslsigncode REQUIRED)
  execute_process(
    COMMAND "${ORVANE_OSSLSIGNCODE}" sign -certs "${cert}" -key "${key}" -h sha256
            -n "Orvane Helper Service" -time "${epoch}" -in "${file}" -out "${file}.signed"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    file(REMOVE "${file}.signed")
    message(FATAL_ERROR "osslsigncode could not sign ${file} (${_rc}):\n${_out}")
  endif()
  file(RENAME "${file}.signed" "${file}")
endfunction()
