# orvane_read_allowed_digest(<header> <sha256 var> <size var>): what a build allows, read back
# from the header it generated (cmake/AllowedDigest.cmake), for the version resource and the
# packages, which are made after the digest of the demo program is known.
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
