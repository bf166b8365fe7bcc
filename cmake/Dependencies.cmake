# Third-party libraries, all from Debian's archive (nghttp2 for mingw is built from
# Debian's source package by scripts/build-mingw-nghttp2.sh).
find_package(Threads REQUIRED)

if(WIN32)
  # Boost is header-only here; the toolchain file points Boost_INCLUDE_DIR at a folder
  # that exposes only boost/.
  find_path(ORVANE_BOOST_INCLUDE boost/asio.hpp REQUIRED)
  add_library(orvane_boost INTERFACE)
  target_include_directories(orvane_boost SYSTEM INTERFACE "${ORVANE_BOOST_INCLUDE}")
  target_compile_definitions(orvane_boost INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(orvane_boost INTERFACE ws2_32 mswsock)

  find_path(ORVANE_NGHTTP2_INCLUDE nghttp2/nghttp2.h REQUIRED)
  find_library(ORVANE_NGHTTP2_LIB NAMES libnghttp2.a nghttp2 REQUIRED)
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

  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
endif()

# Asio/Beast are used header-only in every translation unit that needs them.
add_library(orvane_asio INTERFACE)
target_link_libraries(orvane_asio INTERFACE orvane_boost)
target_compile_definitions(orvane_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_BEAST_USE_STD_STRING_VIEW
  BOOST_ASIO_DISABLE_BOOST_COROUTINE)
