# What `cmake --install` puts in place under the prefix:
#   bin/lumenkey
#   lib/udev/rules.d/70-lumenkey.rules            keyboard access for the seat user
#   lib/systemd/user/lumenkey.service              the headless mode as a user service
#   share/applications/lumenkey.desktop
#   share/icons/hicolor/scalable/apps/lumenkey.svg
#   share/doc/lumenkey/                            the user docs, found from bin/ as ../share/doc/lumenkey
set(LUMENKEY_DOC_DIR "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/lumenkey")
set(LUMENKEY_BIN_DIR "${CMAKE_INSTALL_FULL_BINDIR}")

if(TARGET lumenkey)
  install(TARGETS lumenkey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/data/70-lumenkey.rules DESTINATION lib/udev/rules.d)

configure_file(${PROJECT_SOURCE_DIR}/data/lumenkey.service.in ${PROJECT_BINARY_DIR}/data/lumenkey.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/data/lumenkey.service DESTINATION lib/systemd/user)

if(EXISTS ${PROJECT_SOURCE_DIR}/data/lumenkey.desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/data/lumenkey.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/data/lumenkey.svg)
  install(FILES ${PROJECT_SOURCE_DIR}/data/lumenkey.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumenkey
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.html")
install(FILES ${PROJECT_SOURCE_DIR}/data/70-lumenkey.rules DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumenkey)
