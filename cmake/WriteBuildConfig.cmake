# cmake -DPROGRAM=<file> -DTEMPLATE=<in> -DOUT=<header> -DVERSION=<package version>
#       -DMAX_LOG_LINES=<n> -P WriteBuildConfig.cmake
file(SHA256 "${PROGRAM}" ORVANE_ALLOWED_SHA256)
file(SIZE "${PROGRAM}" ORVANE_ALLOWED_SIZE)
set(ORVANE_PACKAGE_VERSION "${VERSION}")
set(ORVANE_MAX_LOG_LINES "${MAX_LOG_LINES}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
