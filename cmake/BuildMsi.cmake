# Builds the Windows Installer package with wixl and msibuild (Debian's msitools). Run as a
# script, by the `msi` target and by the package's test (which builds a higher version too):
#
#   cmake -DWXS=packaging/windows/orvane-helper-service.wxs -DVERSION=0.1.0
#         -DSERVICE_EXE=orvane-helper-service.exe -DREADME=README.md [-DSTRIP=x86_64-w64-mingw32-strip]
#         -DOUTPUT=orvane-helper-service-0.1.0-x64.msi -P cmake/BuildMsi.cmake
#
# wixl finds a File's Source only relative to its working folder, so the files are staged
# beside the output first (the executable stripped, as CPack does).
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

get_filename_component(_output "${OUTPUT}" ABSOLUTE)
get_filename_component(_wxs "${WXS}" ABSOLUTE)
set(_stage "${_output}.stage")
file(REMOVE_RECURSE "${_stage}")
file(MAKE_DIRECTORY "${_stage}")
file(COPY_FILE "${SERVICE_EXE}" "${_stage}/orvane-helper-service.exe")
file(COPY_FILE "${README}" "${_stage}/README.md")
if(STRIP)
  execute_process(COMMAND "${STRIP}" "${_stage}/orvane-helper-service.exe" COMMAND_ERROR_IS_FATAL ANY)
endif()

file(REMOVE "${_output}")
execute_process(
  COMMAND "${_wixl}" -a x64 -D "Version=${VERSION}" -D ServiceExe=orvane-helper-service.exe
          -D Readme=README.md -o "${_output}" "${_wxs}"
  WORKING_DIRECTORY "${_stage}" RESULT_VARIABLE _rc ERROR_VARIABLE _err)
# wixl reports some faults (a file it cannot find) on standard error and still exits 0.
if(NOT _rc EQUAL 0 OR NOT EXISTS "${_output}" OR _err MATCHES "CRITICAL|WARNING|Couldn't")
  file(REMOVE "${_output}")
  message(FATAL_ERROR "wixl failed (${_rc}):\n${_err}")
endif()

# The installer hands public properties set on the command line to the part that registers
# the service only when they are listed as secure; wixl lists only its own.
foreach(_query
    "DELETE FROM `Property` WHERE `Property` = 'SecureCustomProperties'"
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('SecureCustomProperties', 'SERVICEACCOUNT;SERVICEPASSWORD;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED')")
  execute_process(COMMAND "${_msibuild}" "${_output}" -q "${_query}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    file(REMOVE "${_output}")
    message(FATAL_ERROR "msibuild failed (${_rc}): ${_query}")
  endif()
endforeach()
file(REMOVE_RECURSE "${_stage}")
