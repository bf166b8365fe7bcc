# Tests of the install rules, the packages, their scripts, and the examples and links of the
# README and the docs pages.
# Included from cmake/Packaging.cmake when tests are built.
set(_here "${CMAKE_CURRENT_LIST_DIR}")

# The packages of this build compared with those of a second, smaller build made by the test
# under another folder, umask, time zone and locale: the same bytes. A few minutes (a build of
# the service without compiler cache).
set(_shaping_settings "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}")
foreach(_var ALLOWED_PROGRAM ALLOWED_PROGRAM_SHA256 ALLOWED_PROGRAM_SIZE ORVANE_SERVICE_USER ORVANE_DEB_REVISION CMAKE_CXX_FLAGS
             CMAKE_EXE_LINKER_FLAGS ORVANE_WARNINGS_AS_ERRORS)
  if(DEFINED ${_var} AND NOT "${${_var}}" STREQUAL "")
    list(APPEND _shaping_settings "-D${_var}=${${_var}}")
  endif()
endforeach()
if(WIN32)
  set(_reproducible_kind windows)
else()
  set(_reproducible_kind deb)
endif()
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME packaging_reproducible
    COMMAND bash "${_here}/reproducible_test.sh" "${PROJECT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}"
            ${_reproducible_kind} ${_shaping_settings})
  set_tests_properties(packaging_reproducible PROPERTIES LABELS "packaging;reproducible" TIMEOUT 1800)
endif()

if(WIN32)
  add_test(NAME packaging_zip
    COMMAND bash "${_here}/zip_package_test.sh" "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}/docs")
  add_test(NAME packaging_windows_scripts_under_wine
    COMMAND bash "${_here}/windows_scripts_wine_test.sh" "$<TARGET_FILE:orvane-helper-service>"
            "${ORVANE_PACKAGING_DIR}/windows/install.ps1" "${ORVANE_PACKAGING_DIR}/windows/uninstall.ps1")
  set_tests_properties(packaging_zip packaging_windows_scripts_under_wine
    PROPERTIES LABELS "windows;packaging" TIMEOUT 600)
  set_tests_properties(packaging_windows_scripts_under_wine PROPERTIES RESOURCE_LOCK port47890)
  # The MSI as the build made it, and more of higher versions from the same files for the
  # upgrades; sc.exe in its prefix is a stand-in that knows "privs" and "sidtype".
  add_test(NAME packaging_msi_under_wine
    COMMAND bash "${_here}/msi_wine_test.sh" "${ORVANE_MSI}" "${PROJECT_SOURCE_DIR}/cmake/BuildMsi.cmake"
            "${ORVANE_MSI_WXS}" "$<TARGET_FILE:orvane-helper-service>" "${PROJECT_SOURCE_DIR}/README.md"
            "$<TARGET_FILE:orvane-demo-program>" "$<TARGET_FILE:orvane-sc-stand-in>" "${CMAKE_STRIP}")
  set_tests_properties(packaging_msi_under_wine
    PROPERTIES LABELS "windows;packaging" TIMEOUT 600 RESOURCE_LOCK port47890)
  add_test(NAME packaging_authenticode
    COMMAND bash "${_here}/authenticode_test.sh" "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}/cmake/BuildMsi.cmake"
            "${ORVANE_MSI_WXS}" "$<TARGET_FILE:orvane-helper-service>" "${PROJECT_SOURCE_DIR}/README.md" "${CMAKE_STRIP}")
  set_tests_properties(packaging_authenticode PROPERTIES LABELS "windows;packaging" TIMEOUT 300)
  return()
endif()

# Sanitizer builds are never shipped, and their service answers as the dev build's does:
# packages and README examples are checked once, in the other builds.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  return()
endif()

add_test(NAME packaging_install_tree
  COMMAND bash "${_here}/install_tree_test.sh" "${CMAKE_BINARY_DIR}" "${ORVANE_SERVICE_USER}" "${PROJECT_SOURCE_DIR}/docs")
add_test(NAME packaging_deb
  COMMAND bash "${_here}/deb_package_test.sh" "${CMAKE_BINARY_DIR}" "${ORVANE_SERVICE_USER}" "${PROJECT_SOURCE_DIR}/docs")
add_test(NAME packaging_maintainer_scripts
  COMMAND bash "${_here}/maintainer_scripts_test.sh" "${CMAKE_BINARY_DIR}/packaging/debian" "${ORVANE_SERVICE_USER}")
set_tests_properties(packaging_install_tree packaging_deb packaging_maintainer_scripts
  PROPERTIES LABELS packaging TIMEOUT 600)

# The .deb installed and run under systemd as PID 1, in a container of its own (own network,
# so the host's port 47890 is not used). Skipped where no container can be booted. The first
# run builds the container's root (a few minutes, network needed); later runs reuse it.
add_test(NAME packaging_deb_under_systemd
  COMMAND bash "${_here}/deb_systemd_test.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:orvane-demo-program>"
          "${ORVANE_SERVICE_USER}")
set_tests_properties(packaging_deb_under_systemd
  PROPERTIES LABELS "packaging;systemd" TIMEOUT 1200 SKIP_RETURN_CODE 77)

# The examples of the README and the docs pages launch the demo program, so they hold only
# where it is the allowed one.
if(NOT ALLOWED_PROGRAM AND NOT ALLOWED_PROGRAM_SHA256)
  add_test(NAME docs_readme_examples
    COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tests/docs/readme_examples_test.py"
            "$<TARGET_FILE:orvane-helper-service>" "$<TARGET_FILE:orvane-demo-program>"
            "${PROJECT_SOURCE_DIR}/README.md" ${ORVANE_DOC_PAGES})
  set_tests_properties(docs_readme_examples PROPERTIES LABELS docs RESOURCE_LOCK port47890 TIMEOUT 300)
endif()

# The README's install commands as written, as on a machine without the test dependencies. A
# release build of the service (a few minutes without a compiler cache).
add_test(NAME docs_readme_install
  COMMAND bash "${PROJECT_SOURCE_DIR}/tests/docs/readme_install_test.sh" "${PROJECT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}"
          "$<TARGET_FILE:orvane-demo-program>")
set_tests_properties(docs_readme_install PROPERTIES LABELS "docs;packaging" TIMEOUT 1800 SKIP_RETURN_CODE 77)

add_test(NAME docs_build_options
  COMMAND bash "${PROJECT_SOURCE_DIR}/tests/docs/build_options_test.sh" "${PROJECT_SOURCE_DIR}")
set_tests_properties(docs_build_options PROPERTIES LABELS docs TIMEOUT 300)

# Every relative link and anchor of the README and the docs pages leads somewhere.
add_test(NAME docs_links
  COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tests/docs/links_test.py"
          "${PROJECT_SOURCE_DIR}/README.md" ${ORVANE_DOC_PAGES})
add_test(NAME docs_links_checker
  COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tests/docs/links_checker_test.py")
set_tests_properties(docs_links docs_links_checker PROPERTIES LABELS docs TIMEOUT 60)
