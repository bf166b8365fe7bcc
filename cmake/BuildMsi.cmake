# Builds the Windows Installer package with wixl and msibuild (Debian's msitools). Run as a
# script, by the `msi` target and by the package's test (which builds other versions too):
#
#   cmake -DWXS=packaging/windows/orvane-helper-service.wxs -DVERSION=0.1.0
#         -DSERVICE_EXE=orvane-helper-service.exe -DREADME=README.md [-DSTRIP=x86_64-w64-mingw32-strip]
#         [-DSIGN_CERT=cert.pem -DSIGN_KEY=key.pem]
#         -DOUTPUT=orvane-helper-service-0.1.0-x64.msi -P cmake/BuildMsi.cmake
#
# wixl finds a File's Source only relative to its working folder, so the files are staged
# beside the output first (the executable stripped, as CPack does; then signed, with SIGN_CERT
# and SIGN_KEY, as the package itself is at the end).
#
# The same inputs give the same bytes: wixl's own time stamps (summary information, and the
# cabinet's, taken from the files) are SOURCE_DATE_EPOCH (cmake/SourceDateEpoch.cmake), by
# running it under Debian's faketime with the clock stopped and the staged files' times set;
# and the codes it would draw at random are name-based UUIDs of the UpgradeCode and the inputs:
# the ProductCode (given to wixl) of the version and the files, so that a rebuild with another
# allowed program is another product that replaces the installed one; the PackageCode (set
# with msibuild afterwards: wixl ignores Package/@Id) of the same plus the package's source.
foreach(_var WXS VERSION SERVICE_EXE README OUTPUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "BuildMsi.cmake: ${_var} is not set")
  endif()
endforeach()
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "BuildMsi.cmake: VERSION must be MAJOR.MINOR.PATCH; got '${VERSION}'")
endif()
find_program(_wixl wixl REQUIRED)
find_program(_msibuild msibuild REQUIRED)
find_program(_faketime faketime REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/SourceDateEpoch.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/Authenticode.cmake")

get_filename_component(_output "${OUTPUT}" ABSOLUTE)
get_filename_component(_wxs "${WXS}" ABSOLUTE)
orvane_source_date_epoch(_epoch "${CMAKE_CURRENT_LIST_DIR}/..")
set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
string(TIMESTAMP _when "%Y-%m-%d %H:%M:%S" UTC)   # SOURCE_DATE_EPOCH, as faketime reads it in UTC

set(_stage "${_output}.stage")
file(REMOVE_RECURSE "${_stage}")
file(MAKE_DIRECTORY "${_stage}")
file(COPY_FILE "${SERVICE_EXE}" "${_stage}/orvane-helper-service.exe")
file(COPY_FILE "${README}" "${_stage}/README.md")
if(STRIP)
  execute_process(COMMAND "${STRIP}" "${_stage}/orvane-helper-service.exe" COMMAND_ERROR_IS_FATAL ANY)
endif()
orvane_authenticode_sign("${_stage}/orvane-helper-service.exe" "${SIGN_CERT}" "${SIGN_KEY}" "${_epoch}")
execute_process(COMMAND touch -d "@${_epoch}" "${_stage}/orvane-helper-service.exe" "${_stage}/README.md"
                COMMAND_ERROR_IS_FATAL ANY)

# What the executable allows, as its version resource says (src/service/windows/version.rc.in).
file(STRINGS "${_stage}/orvane-helper-service.exe" _allowed ENCODING UTF-16LE
     REGEX "^Allowed program: SHA-256 [0-9a-f]+, [0-9]+ bytes$")
if(NOT _allowed MATCHES "^Allowed program: SHA-256 ([0-9a-f]+), ([0-9]+) bytes$")
  message(FATAL_ERROR "BuildMsi.cmake: ${SERVICE_EXE} has no version resource naming its allowed program")
endif()
set(_allowed_sha256 "${CMAKE_MATCH_1}")
set(_allowed_size "${CMAKE_MATCH_2}")

file(STRINGS "${_wxs}" _upgrade_line REGEX "UpgradeCode=\"[0-9a-fA-F-]+\"" LIMIT_COUNT 1)
if(NOT _upgrade_line MATCHES "UpgradeCode=\"([0-9a-fA-F-]+)\"")
  message(FATAL_ERROR "BuildMsi.cmake: no UpgradeCode in ${_wxs}")
endif()
set(_upgrade_code "${CMAKE_MATCH_1}")
string(TOUPPER "${_upgrade_code}" _upgrade_code_upper)
set(_inputs "${VERSION}")
foreach(_file "${_stage}/orvane-helper-service.exe" "${_stage}/README.md" "${_wxs}" "${CMAKE_CURRENT_LIST_FILE}")
  file(SHA256 "${_file}" _digest)
  string(APPEND _inputs " ${_digest}")
endforeach()
string(UUID _product_code NAMESPACE "${_upgrade_code}" NAME "product ${_inputs}" TYPE SHA1 UPPER)
string(UUID _package_code NAMESPACE "${_upgrade_code}" NAME "package ${_inputs}" TYPE SHA1 UPPER)

# TZ=UTC: the cabinet holds DOS times, which are local times.
set(_fixed_clock "${CMAKE_COMMAND}" -E env TZ=UTC LC_ALL=C "${_faketime}" -f "${_when}")

file(REMOVE "${_output}")
execute_process(
  COMMAND ${_fixed_clock} "${_wixl}" -a x64 -D "Version=${VERSION}" -D "ProductCode=${_product_code}"
          -D ServiceExe=orvane-helper-service.exe -D Readme=README.md
          -D "AllowedSha256=${_allowed_sha256}" -D "AllowedSize=${_allowed_size}"
          -o "${_output}" "${_wxs}"
  WORKING_DIRECTORY "${_stage}" RESULT_VARIABLE _rc ERROR_VARIABLE _err)
# wixl reports some faults (a file it cannot find) on standard error and still exits 0.
if(NOT _rc EQUAL 0 OR NOT EXISTS "${_output}" OR _err MATCHES "CRITICAL|WARNING|Couldn't")
  file(REMOVE "${_output}")
  message(FATAL_ERROR "wixl failed (${_rc}):\n${_err}")
endif()

# The installer hands public properties set on the command line to the part that registers
# the service only when they are listed as secure; wixl lists only its own.
# The executable's version, as its version resource has it (src/service/windows/version.rc.in),
# which wixl does not read.
# The Upgrade row of older versions includes this version (0x200, maximum inclusive; the
# attributes are part of the row's key, so the row is replaced), as
# WiX's AllowSameVersionUpgrades does and wixl cannot: a rebuild of the same version (another
# allowed program, so another ProductCode) replaces the installed one instead of joining it.
foreach(_query
    "DELETE FROM `Property` WHERE `Property` = 'SecureCustomProperties'"
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('SecureCustomProperties', 'SERVICEACCOUNT;SERVICEPASSWORD;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED')"
    "UPDATE `File` SET `Version` = '${VERSION}.0' WHERE `File` = 'ServiceExe'"
    "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
    "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${_upgrade_code_upper}}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')")
  execute_process(COMMAND ${_fixed_clock} "${_msibuild}" "${_output}" -q "${_query}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    file(REMOVE "${_output}")
    message(FATAL_ERROR "msibuild failed (${_rc}): ${_query}")
  endif()
endforeach()
# Subject, author, platform and language as wixl wrote them; the PackageCode.
file(STRINGS "${_wxs}" _description REGEX "^ *Description=\"[^\"]*\"" LIMIT_COUNT 1)
string(REGEX REPLACE "^ *Description=\"([^\"]*)\".*" "\\1" _description "${_description}")
execute_process(COMMAND ${_fixed_clock} "${_msibuild}" "${_output}" -s "${_description}"
                        "OrvaneHelperService developers" "x64;1033" "{${_package_code}}"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE "${_output}")
  message(FATAL_ERROR "msibuild failed (${_rc}): summary information")
endif()
orvane_authenticode_sign("${_output}" "${SIGN_CERT}" "${SIGN_KEY}" "${_epoch}")
file(REMOVE_RECURSE "${_stage}")
