# Tests of the install rules, the packages, their scripts and the README's examples.
# Included from cmake/Packaging.cmake when tests are built.
set(_here "${CMAKE_CURRENT_LIST_DIR}")

if(WIN32)
  return()
endif()

# Sanitizer builds are never shipped; their packages would only repeat the dev build's checks.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  return()
endif()

add_test(NAME packaging_install_tree
  COMMAND bash "${_here}/install_tree_test.sh" "${CMAKE_BINARY_DIR}" "${ORVANE_SERVICE_USER}")
add_test(NAME packaging_deb
  COMMAND bash "${_here}/deb_package_test.sh" "${CMAKE_BINARY_DIR}" "${ORVANE_SERVICE_USER}")
add_test(NAME packaging_maintainer_scripts
  COMMAND bash "${_here}/maintainer_scripts_test.sh" "${CMAKE_BINARY_DIR}/packaging/debian" "${ORVANE_SERVICE_USER}")
set_tests_properties(packaging_install_tree packaging_deb packaging_maintainer_scripts
  PROPERTIES LABELS packaging TIMEOUT 600)
