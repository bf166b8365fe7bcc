# Third-party libraries, all from Debian's archive (nghttp2 for mingw is built from
# Debian's source package by scripts/build-mingw-nghttp2.sh).
find_package(Threads REQUIRED)

if(WIN32)
  # Boost is header-only here. The cross compiler must not see all of /usr/include (glibc
  # headers would shadow mingw's), so a folder under the build tree exposes boost/ alone.
  set(_boost_only "${CMAKE_BINARY_DIR}/boost-include")
  if(NOT EXISTS "${_boost_only}/boost")
    file(MAKE_DIRECTORY "${_boost_only}")
    file(CREATE_LINK /usr/include/boost "${_boost_only}/boost" SYMBOLIC)
  endif()
  find_path(ORVANE_BOOST_INCLUDE boost/asio.hpp PATHS "${_boost_only}" NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(orvane_boost INTERFACE)
  target_include_directories(orvane_boost SYSTEM INTERFACE "${ORVANE_BOOST_INCLUDE}")
  target_compile_definitions(orvane_boost INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(orvane_boost INTERFACE ws2_32 mswsock)

  # nghttp2 for mingw: built once from Debian's source package into a cache prefix.
  if(DEFINED ENV{ORVANE_NGHTTP2_PREFIX})
    set(_ngh2_default "$ENV{ORVANE_NGHTTP2_PREFIX}")
  elseif(NOT DEFINED ENV{HOME} OR "$ENV{HOME}" STREQUAL "")
    set(_ngh2_default "${CMAKE_BINARY_DIR}/mingw-nghttp2")
  else()
    set(_ngh2_default "$ENV{HOME}/.cache/orvane/mingw-nghttp2")
  endif()
  set(ORVANE_NGHTTP2_PREFIX "${_ngh2_default}" CACHE PATH "Prefix of the static mingw nghttp2")
  # The script returns at once when the prefix holds a build of its current recipe, and
  # rebuilds it otherwise (an older build may lack what makes the executable reproducible).
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-mingw-nghttp2.sh" "${ORVANE_NGHTTP2_PREFIX}"
    RESULT_VARIABLE _ngh2_rc OUTPUT_VARIABLE _ngh2_out OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _ngh2_rc EQUAL 0)
    message(FATAL_ERROR "scripts/build-mingw-nghttp2.sh failed (${_ngh2_rc})")
  endif()
  message(STATUS "${_ngh2_out}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${PROJECT_SOURCE_DIR}/scripts/build-mingw-nghttp2.sh")
  file(STRINGS "${ORVANE_NGHTTP2_PREFIX}/debian-source-version" ORVANE_NGHTTP2_DEBIAN_VERSION LIMIT_COUNT 1)
  find_path(ORVANE_NGHTTP2_INCLUDE nghttp2/nghttp2.h PATHS "${ORVANE_NGHTTP2_PREFIX}/include"
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(ORVANE_NGHTTP2_LIB NAMES libnghttp2.a nghttp2 PATHS "${ORVANE_NGHTTP2_PREFIX}/lib"
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(orvane_nghttp2 INTERFACE)
  target_include_directories(orvane_nghttp2 SYSTEM INTERFACE "${ORVANE_NGHTTP2_INCLUDE}")
  target_link_libraries(orvane_nghttp2 INTERFACE "${ORVANE_NGHTTP2_LIB}")
  target_compile_definitions(orvane_nghttp2 INTERFACE NGHTTP2_STATICLIB)
else()
  find_package(Boost 1.74 REQUIRED)
  add_library(orvane_boost INTERFACE)
  target_link_libraries(orvane_boost INTERFACE Boost::boost Threads::Threads)

  find_package(PkgConfig REQUIRED)
  pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
  add_library(orvane_nghttp2 INTERFACE)
  target_link_libraries(orvane_nghttp2 INTERFACE PkgConfig::NGHTTP2)
  # sd_journal_sendv, for the audit records' native journal fields (Debian: libsystemd-dev).
  pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  # libcrypto is opened at run time, on the first digest (src/service/hub/platform/posix/libcrypto_evp.hpp),
  # by the soname of the library found here, so the one the headers belong to is the one opened.
  # The executable does not link it; the .deb names its package (cmake/Packaging.cmake).
  file(REAL_PATH "${OPENSSL_CRYPTO_LIBRARY}" _libcrypto_file)
  find_program(ORVANE_OBJDUMP NAMES objdump REQUIRED)
  execute_process(COMMAND "${ORVANE_OBJDUMP}" -p "${_libcrypto_file}" OUTPUT_VARIABLE _libcrypto_headers
                  RESULT_VARIABLE _objdump_status ERROR_QUIET)
  if(NOT _objdump_status EQUAL 0 OR NOT _libcrypto_headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "No SONAME in ${_libcrypto_file} (objdump -p)")
  endif()
  set(ORVANE_LIBCRYPTO_SONAME "${CMAKE_MATCH_1}" CACHE INTERNAL "soname of the libcrypto opened at run time")
  set(ORVANE_LIBCRYPTO_FILE "${_libcrypto_file}" CACHE INTERNAL "the libcrypto found, for its Debian package")
  message(STATUS "libcrypto opened at run time as ${ORVANE_LIBCRYPTO_SONAME}")
endif()

# Asio/Beast are used header-only in every translation unit that needs them.
add_library(orvane_asio INTERFACE)
target_link_libraries(orvane_asio INTERFACE orvane_boost)
target_compile_definitions(orvane_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_BEAST_USE_STD_STRING_VIEW
  BOOST_ASIO_DISABLE_BOOST_COROUTINE)
