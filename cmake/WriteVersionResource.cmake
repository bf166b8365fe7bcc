# cmake -DHEADER=<build_config.hpp> -DTEMPLATE=<version.rc.in> -DOUT=<rc> -P WriteVersionResource.cmake
# Everything the resource states comes from the build's one configuration header.
include("${CMAKE_CURRENT_LIST_DIR}/ReadBuildConfig.cmake")
orvane_read_allowed_digest("${HEADER}" ORVANE_ALLOWED_SHA256 ORVANE_ALLOWED_SIZE)
orvane_read_service_version("${HEADER}" ORVANE_VERSION)
# The numeric fields take the project's x.y.z alone.
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" _numeric "${ORVANE_VERSION}")
string(REPLACE "." "," ORVANE_VERSION_COMMAS "${_numeric}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
