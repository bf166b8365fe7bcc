# cmake -DPROGRAM=<file> -DTEMPLATE=<in> -DOUT=<header> -P WriteAllowedDigest.cmake
file(SHA256 "${PROGRAM}" ORVANE_ALLOWED_SHA256)
file(SIZE "${PROGRAM}" ORVANE_ALLOWED_SIZE)
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
