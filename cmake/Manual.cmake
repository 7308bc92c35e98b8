# The manual pages, written in scdoc (docs/man/<name>.<section>.scd), built into
# man/<name>.<section>.gz in the build folder and installed to share/man by
# cmake/Install.cmake: lumenkey(1), lumenkeyctl(1) and lumenkey-key-access(8).
#
# Their date is SOURCE_DATE_EPOCH: taken from the environment when set (as
# package builders do), else the day of the newest release in CHANGELOG.md, so
# the same sources give the same pages.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(LUMENKEY_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md releases REGEX "^## [^ ]+ \\([0-9]+-[0-9]+-[0-9]+\\)$")
  list(GET releases 0 newest)
  string(REGEX REPLACE ".*\\(([0-9-]+)\\)$" "\\1" newest_day "${newest}")
  execute_process(COMMAND date -u -d "${newest_day} 00:00:00" +%s
                  OUTPUT_VARIABLE LUMENKEY_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

find_program(LUMENKEY_SCDOC scdoc)
if(LUMENKEY_SCDOC)
  # Sets <NAME>_MAN_PAGE (upper case, - as _) to the built page.
  function(lumenkey_manual_page name section)
    set(page ${PROJECT_BINARY_DIR}/man/${name}.${section}.gz)
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${name}.${section}.scd)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      # gzip -n leaves the time and name out, so the same source gives the same page.
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${LUMENKEY_SOURCE_DATE_EPOCH}
              sh -c "\"$0\" < \"$1\" | gzip -9n > \"$2\"" ${LUMENKEY_SCDOC} ${source} ${page}
      DEPENDS ${source}
      COMMENT "Building the manual page ${name}(${section})"
      VERBATIM)
    add_custom_target(${name}_man ALL DEPENDS ${page})
    string(TOUPPER "${name}" variable)
    string(REPLACE "-" "_" variable "${variable}")
    set(${variable}_MAN_PAGE ${page} PARENT_SCOPE)
  endfunction()
  lumenkey_manual_page(lumenkey 1)
  lumenkey_manual_page(lumenkeyctl 1)
  lumenkey_manual_page(lumenkey-key-access 8)
else()
  message(WARNING "scdoc not found: the manual pages are not built (scripts/install-deps.sh installs it)")
endif()
