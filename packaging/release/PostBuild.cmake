# Run by cpack after it has built the packages (CPACK_POST_BUILD_SCRIPTS): makes them
# independent of the umask and time zone (normalize_package.py), then writes SHA256SUMS and
# the bill of materials beside them (WriteReleaseFiles.cmake).
execute_process(COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/normalize_package.py"
                        "$ENV{SOURCE_DATE_EPOCH}" ${CPACK_PACKAGE_FILES}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "normalize_package.py failed (${_rc})")
endif()
# The packages are still in cpack's work folder; they go to CPACK_PACKAGE_DIRECTORY next.
execute_process(COMMAND "${CMAKE_COMMAND}" "-DDIR=${CPACK_PACKAGE_DIRECTORY}" "-DVERSION=${CPACK_PACKAGE_VERSION}"
                        "-DPACKAGES=${CPACK_PACKAGE_FILES}"
                        "-DCOMPONENTS=${CPACK_ORVANE_COMPONENTS_FILE}" "-DHEADER=${CPACK_ORVANE_DIGEST_HEADER}"
                        -P "${CMAKE_CURRENT_LIST_DIR}/WriteReleaseFiles.cmake"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "WriteReleaseFiles.cmake failed (${_rc})")
endif()
