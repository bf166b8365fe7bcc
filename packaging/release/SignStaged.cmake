# Run by cpack once the files are staged, stripped, and before they are packed
# (CPACK_PRE_BUILD_SCRIPTS): signs the executables when the build names a key.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/Authenticode.cmake")
if(CPACK_ORVANE_SIGN_CERT OR CPACK_ORVANE_SIGN_KEY)
  file(GLOB_RECURSE _executables "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
  foreach(_exe IN LISTS _executables)
    orvane_authenticode_sign("${_exe}" "${CPACK_ORVANE_SIGN_CERT}" "${CPACK_ORVANE_SIGN_KEY}" "$ENV{SOURCE_DATE_EPOCH}")
  endforeach()
endif()
