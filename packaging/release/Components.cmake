# What goes into the executable from elsewhere, with exact versions, for the bill of materials
# (release_files.py): one line per component in ORVANE_COMPONENTS_FILE, tab-separated:
#   name  version  Debian package  its version  Debian source package  its version  comment
# Components are found by the files the build uses, and the Debian packages holding them.
# Included from cmake/Packaging.cmake; the .deb's run-time dependencies are read from the
# package itself when the bill is written.
set(ORVANE_COMPONENTS_FILE "${CMAKE_BINARY_DIR}/packaging/components.tsv")
set(_components "")

function(_orvane_component name version file comment)
  foreach(_var _package _package_version _source _source_version)
    set(${_var} "")
  endforeach()
  file(REAL_PATH "${file}" _real)
  execute_process(COMMAND dpkg-query -S "${_real}" OUTPUT_VARIABLE _owner RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)  # dpkg records the path as the package installed it, links unresolved
    execute_process(COMMAND dpkg-query -S "${file}" OUTPUT_VARIABLE _owner RESULT_VARIABLE _rc ERROR_QUIET)
  endif()
  if(_rc EQUAL 0 AND _owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
    set(_package "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    execute_process(COMMAND dpkg-query -W "-f=\${Package}\t\${Version}\t\${source:Package}\t\${source:Version}" "${_package}"
                    OUTPUT_VARIABLE _fields ERROR_QUIET)
    string(REPLACE "\t" ";" _fields "${_fields}")
    list(GET _fields 0 _package)
    list(GET _fields 1 _package_version)
    list(GET _fields 2 _source)
    list(GET _fields 3 _source_version)
  endif()
  if(version STREQUAL "")
    string(REGEX REPLACE "^[0-9]+:" "" version "${_package_version}")
    string(REGEX REPLACE "-[^-]*$" "" version "${version}")
  endif()
  set(_components "${_components}${name}\t${version}\t${_package}\t${_package_version}\t${_source}\t${_source_version}\t${comment}\n" PARENT_SCOPE)
endfunction()

function(_orvane_compiler_file var name)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${name}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${var} "${_path}" PARENT_SCOPE)
endfunction()

_orvane_compiler_file(_libstdcxx libstdc++.a)
_orvane_compiler_file(_libgcc libgcc.a)
# Versions from the Debian packages (upstream part): the cross compiler reports "12-posix".
_orvane_component("GCC C++ runtime (libstdc++)" "" "${_libstdcxx}" "linked statically")
_orvane_component("GCC runtime (libgcc)" "" "${_libgcc}" "linked statically")

file(STRINGS "/usr/include/boost/version.hpp" _boost_line REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" _boost_number "${_boost_line}")
math(EXPR _boost_major "${_boost_number} / 100000")
math(EXPR _boost_minor "${_boost_number} / 100 % 1000")
math(EXPR _boost_patch "${_boost_number} % 100")
set(_boost_version "${_boost_major}.${_boost_minor}.${_boost_patch}")
_orvane_component("Boost (Asio, Beast)" "${_boost_version}" "/usr/include/boost/version.hpp" "header-only, compiled in")

if(WIN32)
  _orvane_compiler_file(_winpthread libwinpthread.a)
  _orvane_component("mingw-w64 runtime and winpthreads" "" "${_winpthread}" "linked statically")
  file(STRINGS "${ORVANE_NGHTTP2_INCLUDE}/nghttp2/nghttp2ver.h" _ngh2_line REGEX "^#define NGHTTP2_VERSION ")
  string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" _ngh2_version "${_ngh2_line}")
  set(_components "${_components}nghttp2\t${_ngh2_version}\t\t\tnghttp2\t${ORVANE_NGHTTP2_DEBIAN_VERSION}\tlinked statically; built by scripts/build-mingw-nghttp2.sh from this Debian source package\n")
endif()
file(WRITE "${ORVANE_COMPONENTS_FILE}" "${_components}")
