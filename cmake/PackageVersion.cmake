# The version the packages carry and the service reports in its service-started record.
#
# A rebuild with another allowed program is another package: without a higher version, apt
# keeps the installed one ("already the newest version"). On Linux the Debian revision marks
# such a rebuild without touching the project's version:
#   cmake --preset package -DALLOWED_PROGRAM=/opt/tool/bin/tool -DORVANE_DEB_REVISION=2
# makes orvane-helper-service_0.1.0-2_amd64.deb, newer than 0.1.0 and 0.1.0-1, older than 0.1.1.
# Defines ORVANE_PACKAGE_VERSION: PROJECT_VERSION, followed by "-<revision>" when one is set.
set(ORVANE_PACKAGE_VERSION "${PROJECT_VERSION}")
if(NOT WIN32)
  set(ORVANE_DEB_REVISION "" CACHE STRING
      "Debian revision of the .deb (version ${PROJECT_VERSION}-<revision>); raise it for each rebuild with another allowed program")
  if(NOT ORVANE_DEB_REVISION STREQUAL "")
    # Debian policy: alphanumerics and + . ~, starting with a digit.
    if(NOT ORVANE_DEB_REVISION MATCHES "^[0-9][0-9A-Za-z.+~]*$")
      message(FATAL_ERROR "ORVANE_DEB_REVISION must start with a digit and hold only letters, digits and + . ~ (for example 2); got '${ORVANE_DEB_REVISION}'")
    endif()
    string(APPEND ORVANE_PACKAGE_VERSION "-${ORVANE_DEB_REVISION}")
  endif()
endif()
message(STATUS "Package version: ${ORVANE_PACKAGE_VERSION}")
