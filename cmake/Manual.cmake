# The manual page, lumenkey(1): written in scdoc (docs/man/lumenkey.1.scd),
# built into man/lumenkey.1.gz in the build folder and installed to
# share/man/man1 by cmake/Install.cmake.
find_program(LUMENKEY_SCDOC scdoc)
if(LUMENKEY_SCDOC)
  # lumenkeyctl(1), the command-line client, the same way.
  set(LUMENKEYCTL_MAN_PAGE ${PROJECT_BINARY_DIR}/man/lumenkeyctl.1.gz)
  add_custom_command(OUTPUT ${LUMENKEYCTL_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" < \"$1\" | gzip -9n > \"$2\"" ${LUMENKEY_SCDOC}
            ${PROJECT_SOURCE_DIR}/docs/man/lumenkeyctl.1.scd ${LUMENKEYCTL_MAN_PAGE}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/lumenkeyctl.1.scd
    COMMENT "Building the manual page lumenkeyctl(1)"
    VERBATIM)
  add_custom_target(lumenkeyctl_man ALL DEPENDS ${LUMENKEYCTL_MAN_PAGE})

  set(LUMENKEY_MAN_PAGE ${PROJECT_BINARY_DIR}/man/lumenkey.1.gz)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/lumenkey.1.scd)
  add_custom_command(OUTPUT ${LUMENKEY_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    # gzip -n leaves the time and name out, so the same source gives the same page.
    COMMAND sh -c "\"$0\" < \"$1\" | gzip -9n > \"$2\"" ${LUMENKEY_SCDOC} ${source} ${LUMENKEY_MAN_PAGE}
    DEPENDS ${source}
    COMMENT "Building the manual page lumenkey(1)"
    VERBATIM)
  add_custom_target(lumenkey_man ALL DEPENDS ${LUMENKEY_MAN_PAGE})
else()
  message(WARNING "scdoc not found: the manual page is not built (scripts/install-deps.sh installs it)")
endif()
