# Run by cpack once the files are staged (and stripped), before they are packed
# (CPACK_PRE_BUILD_SCRIPTS): the staged folders get mode 0755 whatever the umask (cpack makes
# the folders of the install prefix itself, with the umask's modes); then, where the build
# names a key, the executables are signed.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/Authenticode.cmake")
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -type d -exec chmod 0755 {} +
                COMMAND_ERROR_IS_FATAL ANY)
if(CPACK_ORVANE_SIGN_CERT OR CPACK_ORVANE_SIGN_KEY)
  file(GLOB_RECURSE _executables "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
  foreach(_exe IN LISTS _executables)
    orvane_authenticode_sign("${_exe}" "${CPACK_ORVANE_SIGN_CERT}" "${CPACK_ORVANE_SIGN_KEY}" "$ENV{SOURCE_DATE_EPOCH}")
  endforeach()
endif()
