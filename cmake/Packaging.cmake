# Install rules beyond the executable (which src/ installs to bin/) and the packages:
#   Linux    the systemd unit, the README and the pages of docs/; `cpack -G DEB` builds a
#            .deb whose maintainer scripts create the service user, enable, start and stop the service
#   Windows  install.ps1 / uninstall.ps1 beside the .exe, the README and docs/; `cpack -G ZIP`;
#            and, where wixl is installed, the target `msi` (part of the default build):
#            orvane-helper-service-<version>-x64.msi, which registers, starts, stops and
#            removes the service itself (packaging/windows/orvane-helper-service.wxs) and
#            carries the README alone
# Also registers the tests of these files and of the README's examples.

set(ORVANE_PACKAGE_NAME orvane-helper-service)
set(ORVANE_DOC_SUBDIR "share/doc/${ORVANE_PACKAGE_NAME}")
set(ORVANE_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
# The documentation pages the README links to, shipped beside it in a folder docs/ so that its
# links hold in the installed tree too. Whatever pages docs/ holds.
file(GLOB ORVANE_DOC_PAGES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
# Folders made by an install or a package have these modes whatever the umask (files have
# theirs from the install rules).
set(_dir_modes OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${_dir_modes})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${_dir_modes})
# The components compiled into the executable, for the bill of materials beside the packages.
include("${ORVANE_PACKAGING_DIR}/release/Components.cmake")

if(WIN32)
  # Authenticode signing, for those who have a code-signing key: both name PEM (or DER) files,
  # the certificate (with its chain) and its private key; the environment variables of the same
  # names give the defaults. The MSI and the executable inside it, and the executable in the
  # ZIP, are signed after stripping (cmake/Authenticode.cmake).
  set(ORVANE_SIGN_CERT "$ENV{ORVANE_SIGN_CERT}" CACHE FILEPATH "Code-signing certificate (empty: no signing)")
  set(ORVANE_SIGN_KEY "$ENV{ORVANE_SIGN_KEY}" CACHE FILEPATH "Private key of ORVANE_SIGN_CERT")
  install(FILES "${ORVANE_PACKAGING_DIR}/windows/install.ps1" "${ORVANE_PACKAGING_DIR}/windows/uninstall.ps1"
          DESTINATION bin)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .)
  install(FILES ${ORVANE_DOC_PAGES} DESTINATION docs)

  set(ORVANE_MSI_WXS "${ORVANE_PACKAGING_DIR}/windows/${ORVANE_PACKAGE_NAME}.wxs")
  set(ORVANE_MSI "${CMAKE_BINARY_DIR}/${ORVANE_PACKAGE_NAME}-${PROJECT_VERSION}-x64.msi")
  find_program(ORVANE_WIXL wixl)
  if(ORVANE_WIXL)
    add_custom_command(OUTPUT "${ORVANE_MSI}"
      COMMAND "${CMAKE_COMMAND}" "-DWXS=${ORVANE_MSI_WXS}" "-DVERSION=${PROJECT_VERSION}"
              "-DSERVICE_EXE=$<TARGET_FILE:orvane-helper-service>" "-DREADME=${PROJECT_SOURCE_DIR}/README.md"
              "-DSTRIP=${CMAKE_STRIP}" "-DOUTPUT=${ORVANE_MSI}"
              "-DSIGN_CERT=${ORVANE_SIGN_CERT}" "-DSIGN_KEY=${ORVANE_SIGN_KEY}"
              -P "${PROJECT_SOURCE_DIR}/cmake/BuildMsi.cmake"
      COMMAND "${CMAKE_COMMAND}" "-DDIR=${CMAKE_BINARY_DIR}" "-DVERSION=${PROJECT_VERSION}"
              "-DCOMPONENTS=${ORVANE_COMPONENTS_FILE}" "-DHEADER=${ORVANE_BUILD_CONFIG_HEADER}"
              -P "${ORVANE_PACKAGING_DIR}/release/WriteReleaseFiles.cmake"
      DEPENDS orvane-helper-service "${ORVANE_MSI_WXS}" "${PROJECT_SOURCE_DIR}/README.md"
              "${PROJECT_SOURCE_DIR}/cmake/BuildMsi.cmake" "${PROJECT_SOURCE_DIR}/cmake/SourceDateEpoch.cmake"
              "${PROJECT_SOURCE_DIR}/cmake/Authenticode.cmake"
      COMMENT "Building ${ORVANE_PACKAGE_NAME}-${PROJECT_VERSION}-x64.msi"
      VERBATIM)
    add_custom_target(msi ALL DEPENDS "${ORVANE_MSI}")
  else()
    message(STATUS "wixl not found (Debian package wixl): no Windows Installer package")
  endif()
else()
  set(ORVANE_SERVICE_USER "orvane-helper" CACHE STRING
      "System user the service runs as; the .deb creates it (ORVANE_SERVICE_USER at dpkg time overrides it)")
  set(ORVANE_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
      "Folder of the systemd unit, relative to the install prefix unless absolute")
  if(NOT ORVANE_SERVICE_USER MATCHES "^[a-z_][a-z0-9_-]*$")
    message(FATAL_ERROR "ORVANE_SERVICE_USER must be a plain user name; got '${ORVANE_SERVICE_USER}'")
  endif()

  # The unit names the executable by its full path, which is known only when installing: a
  # package is installed under another prefix than a `cmake --install` of the same build.
  set(_unit_template "${ORVANE_PACKAGING_DIR}/linux/${ORVANE_PACKAGE_NAME}.service.in")
  set(_unit "${CMAKE_CURRENT_BINARY_DIR}/packaging/${ORVANE_PACKAGE_NAME}.service")
  install(CODE "
    set(ORVANE_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/bin/orvane-helper-service\")
    set(ORVANE_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${ORVANE_DOC_SUBDIR}\")
    set(ORVANE_SERVICE_USER \"${ORVANE_SERVICE_USER}\")
    configure_file(\"${_unit_template}\" \"${_unit}\" @ONLY)
  ")
  install(FILES "${_unit}" DESTINATION "${ORVANE_SYSTEMD_UNIT_DIR}")
  # The audit records' message catalog (journalctl -x); the .deb's maintainer scripts rebuild
  # the journal's catalog database.
  install(FILES "${ORVANE_PACKAGING_DIR}/linux/${ORVANE_PACKAGE_NAME}.catalog" DESTINATION "lib/systemd/catalog")
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${ORVANE_PACKAGING_DIR}/debian/copyright"
          DESTINATION "${ORVANE_DOC_SUBDIR}")
  install(FILES ${ORVANE_DOC_PAGES} DESTINATION "${ORVANE_DOC_SUBDIR}/docs")

  # Debian wants the manual page and the changelog compressed, reproducibly (no name or time
  # stamp in the gzip header).
  set(_gz_dir "${CMAKE_CURRENT_BINARY_DIR}/packaging/gz")
  file(MAKE_DIRECTORY "${_gz_dir}")
  foreach(_pair "linux/${ORVANE_PACKAGE_NAME}.8|${ORVANE_PACKAGE_NAME}.8.gz" "debian/changelog|changelog.gz")
    string(REPLACE "|" ";" _pair "${_pair}")
    list(GET _pair 0 _source)
    list(GET _pair 1 _target)
    execute_process(COMMAND gzip -9nc "${ORVANE_PACKAGING_DIR}/${_source}"
                    OUTPUT_FILE "${_gz_dir}/${_target}" RESULT_VARIABLE _gzip_status)
    if(NOT _gzip_status EQUAL 0)
      message(FATAL_ERROR "gzip of ${_source} failed: ${_gzip_status}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORVANE_PACKAGING_DIR}/${_source}")
  endforeach()
  install(FILES "${_gz_dir}/${ORVANE_PACKAGE_NAME}.8.gz" DESTINATION share/man/man8)
  install(FILES "${_gz_dir}/changelog.gz" DESTINATION "${ORVANE_DOC_SUBDIR}")

  set(_control_dir "${CMAKE_CURRENT_BINARY_DIR}/packaging/debian")
  # preinst and postinst share the check of the service's user.
  file(READ "${ORVANE_PACKAGING_DIR}/debian/service-user-check.sh" ORVANE_SERVICE_USER_CHECK)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORVANE_PACKAGING_DIR}/debian/service-user-check.sh")
  foreach(_script preinst postinst prerm postrm)
    configure_file("${ORVANE_PACKAGING_DIR}/debian/${_script}.in" "${_control_dir}/${_script}" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME "${ORVANE_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "OrvaneHelperService developers")
set(CPACK_PACKAGE_CONTACT "OrvaneHelperService developers <orvane-helper@example.org>" CACHE STRING
    "Maintainer named in the packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launches one allow-listed program on behalf of local programs")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${ORVANE_PACKAGE_NAME}-${PROJECT_VERSION}-win64")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # orvane-helper-service_<version>-<revision>_<arch>.deb when a revision is set (PackageVersion.cmake).
  if(NOT ORVANE_DEB_REVISION STREQUAL "")
    set(CPACK_DEBIAN_PACKAGE_RELEASE "${ORVANE_DEB_REVISION}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The service opens libcrypto at run time (dlopen), which dpkg-shlibdeps cannot see: the
  # package that holds the libcrypto found at configure time is named here, with the minimum
  # version its shlibs file asks of anything linked against it.
  set(_libcrypto_depends "")
  find_program(ORVANE_DPKG_QUERY dpkg-query)
  if(ORVANE_DPKG_QUERY AND ORVANE_LIBCRYPTO_FILE)
    execute_process(COMMAND "${ORVANE_DPKG_QUERY}" -S "${ORVANE_LIBCRYPTO_FILE}"
                    OUTPUT_VARIABLE _owner RESULT_VARIABLE _owner_status ERROR_QUIET)
    if(_owner_status EQUAL 0 AND _owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
      set(_libcrypto_package "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
      set(_libcrypto_depends "${CMAKE_MATCH_1}")
      execute_process(COMMAND "${ORVANE_DPKG_QUERY}" --control-path "${_libcrypto_package}" shlibs
                      OUTPUT_VARIABLE _shlibs_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      # "libcrypto.so.3" is listed in shlibs as "libcrypto 3 <dependency>".
      string(REGEX REPLACE "\\.so\\.([^ ]+)$" " \\1" _shlibs_key "${ORVANE_LIBCRYPTO_SONAME}")
      if(_shlibs_path AND EXISTS "${_shlibs_path}")
        file(STRINGS "${_shlibs_path}" _shlibs_lines)
        foreach(_line IN LISTS _shlibs_lines)
          if(_line MATCHES "^${_shlibs_key} (.+)$")
            set(_libcrypto_depends "${CMAKE_MATCH_1}")
            break()
          endif()
        endforeach()
      endif()
    endif()
  endif()
  if(_libcrypto_depends STREQUAL "")
    message(WARNING "No Debian package found for ${ORVANE_LIBCRYPTO_FILE}: the .deb will not depend on libcrypto")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, ${_libcrypto_depends}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "A system service listening on 127.0.0.1:47890 that launches, stops and watches\none program whose SHA-256 digest was fixed when the service was built.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_control_dir}/preinst;${_control_dir}/postinst;${_control_dir}/prerm;${_control_dir}/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
# At cpack time: SOURCE_DATE_EPOCH and the allowed program (CPackProjectConfig.cmake.in), the
# staged folders' modes and signing (PreBuild.cmake), then the packages made independent of
# umask and time zone (PostBuild.cmake).
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/packaging/CPackProjectConfig.cmake")
configure_file("${ORVANE_PACKAGING_DIR}/release/CPackProjectConfig.cmake.in" "${CPACK_PROJECT_CONFIG_FILE}" @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${ORVANE_PACKAGING_DIR}/release/PreBuild.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${ORVANE_PACKAGING_DIR}/release/PostBuild.cmake")
if(WIN32)
  set(CPACK_ORVANE_SIGN_CERT "${ORVANE_SIGN_CERT}")
  set(CPACK_ORVANE_SIGN_KEY "${ORVANE_SIGN_KEY}")
endif()
set(CPACK_ORVANE_COMPONENTS_FILE "${ORVANE_COMPONENTS_FILE}")
set(CPACK_ORVANE_DIGEST_HEADER "${ORVANE_BUILD_CONFIG_HEADER}")
include(CPack)

if(ORVANE_BUILD_TESTS)
  include("${ORVANE_PACKAGING_DIR}/tests/Tests.cmake")
endif()
