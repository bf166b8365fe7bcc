# What a build fixes, read back from the header it generated (cmake/BuildConfig.cmake), for the
# version resource and the packages, which are made after the digest of the demo program is known.
#
# orvane_read_allowed_digest(<header> <sha256 var> <size var>)
function(orvane_read_allowed_digest header sha_var size_var)
  file(READ "${header}" _text)
  if(NOT _text MATCHES "ALLOWED_PROGRAM_SHA256\\[\\] = \"([0-9a-f]+)\"")
    message(FATAL_ERROR "No allowed digest in ${header}")
  endif()
  set(${sha_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  if(NOT _text MATCHES "ALLOWED_PROGRAM_SIZE = ([0-9]+)U")
    message(FATAL_ERROR "No allowed size in ${header}")
  endif()
  set(${size_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# orvane_read_service_version(<header> <version var>): SERVICE_VERSION, e.g. "0.1.0" or "0.1.0-2"
function(orvane_read_service_version header version_var)
  file(READ "${header}" _text)
  if(NOT _text MATCHES "SERVICE_VERSION\\[\\] = \"([^\"]+)\"")
    message(FATAL_ERROR "No service version in ${header}")
  endif()
  set(${version_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
