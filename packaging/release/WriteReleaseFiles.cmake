# SHA256SUMS and the bill of materials beside the packages of one version (release_files.py).
# Run after the MSI is built and after cpack (PostBuild.cmake):
#   cmake -DDIR=<folder> -DVERSION=<x.y.z> -DCOMPONENTS=<components.tsv> -DHEADER=<build_config.hpp>
#         [-DPACKAGES=<package;...>] -P WriteReleaseFiles.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/SourceDateEpoch.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ReadBuildConfig.cmake")
orvane_source_date_epoch(_epoch "${CMAKE_CURRENT_LIST_DIR}/../..")
orvane_read_allowed_digest("${HEADER}" _sha256 _size)
execute_process(COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/release_files.py"
                        "${DIR}" "${VERSION}" "${_epoch}" "${COMPONENTS}" "${_sha256}" "${_size}" ${PACKAGES}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "release_files.py failed (${_rc})")
endif()
