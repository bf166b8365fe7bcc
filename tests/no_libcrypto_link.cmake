# The service executable must not list libcrypto among the libraries the loader maps at
# start: it is opened only on the first digest, which keeps an idle service small.
#   cmake -DOBJDUMP=... -DEXECUTABLE=... -P no_libcrypto_link.cmake
execute_process(COMMAND "${OBJDUMP}" -p "${EXECUTABLE}" OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump -p ${EXECUTABLE} failed: ${status}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
if(needed STREQUAL "")
  message(FATAL_ERROR "no NEEDED entries read from ${EXECUTABLE}")
endif()
if(needed MATCHES "libcrypto")
  message(FATAL_ERROR "${EXECUTABLE} links libcrypto at start: ${needed}")
endif()
message(STATUS "${needed}")
