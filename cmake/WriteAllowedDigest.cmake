# cmake -DPROGRAM=<file> -DTEMPLATE=<in> -DOUT=<header> -P WriteAllowedDigest.cmake
file(SHA256 "${PROGRAM}" ORVANE_ALLOWED_SHA256)
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
