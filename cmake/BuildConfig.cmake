# Fixes ALLOWED_PROGRAM_SHA256 and ALLOWED_PROGRAM_SIZE at build time. Three ways, first match wins:
#   -DALLOWED_PROGRAM_SHA256=<64 lowercase hex>   the digest itself, with
#     -DALLOWED_PROGRAM_SIZE=<bytes>              the program's size (required with the digest)
#   -DALLOWED_PROGRAM=<file>                      the digest and size of that file, taken at configure time
#   neither                                       the demo program built by this project
# The service refuses a file of any other size without reading it.
#   -DORVANE_MAX_LOG_LINES=<n>                    the log buffer's entries (100 unless set)
# Writes them, with the version (cmake/PackageVersion.cmake, included first), into the one
# generated header service/hub/build_config.hpp. Defines orvane_build_config (an INTERFACE
# target carrying it) and ORVANE_BUILD_CONFIG_HEADER (its path; cmake/ReadBuildConfig.cmake
# reads it back).

set(ALLOWED_PROGRAM_SHA256 "" CACHE STRING "SHA-256 (64 lowercase hex) of the one program the service may launch")
set(ALLOWED_PROGRAM_SIZE "" CACHE STRING "Size in bytes of the one program the service may launch (with ALLOWED_PROGRAM_SHA256)")
set(ALLOWED_PROGRAM "" CACHE FILEPATH "File whose SHA-256 becomes ALLOWED_PROGRAM_SHA256")

set(ORVANE_MAX_LOG_LINES 100 CACHE STRING "Entries the log buffer keeps (GET /logs): the last lines the program wrote to standard error")
if(NOT ORVANE_MAX_LOG_LINES MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?$")
  message(FATAL_ERROR "ORVANE_MAX_LOG_LINES must be a whole number from 1 to 99999; got '${ORVANE_MAX_LOG_LINES}'")
endif()

set(_gen_dir "${CMAKE_BINARY_DIR}/generated")
set(_header "${_gen_dir}/service/hub/build_config.hpp")
set(ORVANE_BUILD_CONFIG_HEADER "${_header}")
set(_template "${PROJECT_SOURCE_DIR}/src/service/hub/build_config.hpp.in")

if(ALLOWED_PROGRAM_SHA256)
  if(NOT ALLOWED_PROGRAM_SHA256 MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "ALLOWED_PROGRAM_SHA256 must be 64 lowercase hexadecimal characters (0-9, a-f); got '${ALLOWED_PROGRAM_SHA256}'")
  endif()
  string(LENGTH "${ALLOWED_PROGRAM_SHA256}" _len)
  if(NOT _len EQUAL 64)
    message(FATAL_ERROR "ALLOWED_PROGRAM_SHA256 must be exactly 64 lowercase hexadecimal characters; got ${_len}")
  endif()
  if(ALLOWED_PROGRAM_SIZE STREQUAL "")
    message(FATAL_ERROR "ALLOWED_PROGRAM_SHA256 needs ALLOWED_PROGRAM_SIZE=<bytes>, the allowed program's size in bytes (stat -c %s <file>): the service refuses a file of any other size without reading it")
  endif()
  # Decimal, no sign, no leading zero, at most 18 digits: it must fit the header's 64-bit constant.
  if(NOT ALLOWED_PROGRAM_SIZE MATCHES "^(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?)$")
    message(FATAL_ERROR "ALLOWED_PROGRAM_SIZE must be the allowed program's size in bytes, a decimal number of at most 18 digits without sign or leading zeros; got '${ALLOWED_PROGRAM_SIZE}'")
  endif()
  set(ORVANE_ALLOWED_SHA256 "${ALLOWED_PROGRAM_SHA256}")
  set(ORVANE_ALLOWED_SIZE "${ALLOWED_PROGRAM_SIZE}")
  set(ORVANE_ALLOWED_SOURCE "ALLOWED_PROGRAM_SHA256 and ALLOWED_PROGRAM_SIZE")
  configure_file("${_template}" "${_header}" @ONLY)
elseif(ALLOWED_PROGRAM)
  if(NOT EXISTS "${ALLOWED_PROGRAM}" OR IS_DIRECTORY "${ALLOWED_PROGRAM}")
    message(FATAL_ERROR "ALLOWED_PROGRAM names no readable file: '${ALLOWED_PROGRAM}'")
  endif()
  file(SHA256 "${ALLOWED_PROGRAM}" ORVANE_ALLOWED_SHA256)
  file(SIZE "${ALLOWED_PROGRAM}" ORVANE_ALLOWED_SIZE)
  set(ORVANE_ALLOWED_SOURCE "ALLOWED_PROGRAM ${ALLOWED_PROGRAM}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ALLOWED_PROGRAM}")
  configure_file("${_template}" "${_header}" @ONLY)
else()
  # The digest and size of the demo program are known only once it is built, so the header is
  # written by a build step that follows it.
  set(ORVANE_ALLOWED_SOURCE "the demo program")
  add_custom_command(
    OUTPUT "${_header}"
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:orvane-demo-program>"
            "-DTEMPLATE=${_template}" "-DOUT=${_header}" "-DVERSION=${ORVANE_PACKAGE_VERSION}"
            "-DMAX_LOG_LINES=${ORVANE_MAX_LOG_LINES}"
            -P "${PROJECT_SOURCE_DIR}/cmake/WriteBuildConfig.cmake"
    DEPENDS orvane-demo-program "${_template}" "${PROJECT_SOURCE_DIR}/cmake/WriteBuildConfig.cmake"
    COMMENT "Allowing the demo program")
endif()
message(STATUS "Allowed program: ${ORVANE_ALLOWED_SOURCE}")

add_custom_target(orvane_build_config_header DEPENDS "${_header}")
add_library(orvane_build_config INTERFACE)
target_include_directories(orvane_build_config INTERFACE "${_gen_dir}")
add_dependencies(orvane_build_config orvane_build_config_header)
