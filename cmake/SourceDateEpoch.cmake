# orvane_source_date_epoch(<var> <source dir>): the time every artifact carries, in seconds since
# 1970 (UTC). SOURCE_DATE_EPOCH from the environment if set; else the time of the last commit,
# so that two builds of one commit agree without being told; else (a tree without git) the date
# of the newest entry in packaging/debian/changelog.
function(orvane_source_date_epoch out source_dir)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    set(_epoch "")
    find_program(ORVANE_GIT git)
    if(ORVANE_GIT)
      execute_process(COMMAND "${ORVANE_GIT}" -C "${source_dir}" log -1 --format=%ct
                      OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                      RESULT_VARIABLE _git_rc)
      if(NOT _git_rc EQUAL 0)
        set(_epoch "")
      endif()
    endif()
    if(_epoch STREQUAL "")
      file(STRINGS "${source_dir}/packaging/debian/changelog" _trailer REGEX "^ -- .*  " LIMIT_COUNT 1)
      string(REGEX REPLACE "^ -- .*  " "" _date "${_trailer}")
      execute_process(COMMAND date -u -d "${_date}" +%s OUTPUT_VARIABLE _epoch
                      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _date_rc)
      if(NOT _date_rc EQUAL 0)
        message(FATAL_ERROR "No SOURCE_DATE_EPOCH: no git and no date in packaging/debian/changelog")
      endif()
    endif()
  endif()
  if(NOT _epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a whole number of seconds; got '${_epoch}'")
  endif()
  set(${out} "${_epoch}" PARENT_SCOPE)
endfunction()
