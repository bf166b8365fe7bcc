# cmake -DHEADER=<allowed_digest.hpp> -DTEMPLATE=<version.rc.in> -DVERSION=<x.y.z> -DOUT=<rc>
#       -P WriteVersionResource.cmake
include("${CMAKE_CURRENT_LIST_DIR}/ReadAllowedDigest.cmake")
orvane_read_allowed_digest("${HEADER}" ORVANE_ALLOWED_SHA256 ORVANE_ALLOWED_SIZE)
set(ORVANE_VERSION "${VERSION}")
string(REPLACE "." "," ORVANE_VERSION_COMMAS "${VERSION}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
