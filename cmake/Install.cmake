# What `cmake --install` puts in place under the prefix, the same layout for
# every prefix:
#   bin/lumenkey
#   bin/lumenkeyctl                                the command-line client
#   sbin/lumenkey-key-access                       turns the key-press rule on and off (root)
#   lib/lumenkey/lumenkey-windows                  the tray mode's windows, a process the program starts,
#                                                  found from bin/ as ../lib/lumenkey
#   share/bash-completion/completions/lumenkeyctl
#   share/dbus-1/interfaces/io.github.lumenkey.Lumenkey1.xml   the session-bus interface
#   share/dbus-1/services/io.github.lumenkey.Lumenkey.service  starts the program when a call
#                                                  (a desktop action) finds it not running
#   lib/udev/rules.d/70-lumenkey.rules            keyboard lighting access for the seat user
#                                                  (LUMENKEY_UDEV_RULES_DIR: the Debian package's
#                                                  is /lib/udev/rules.d)
#   share/lumenkey/70-lumenkey-input.rules         that keyboard's key presses, for the seat's active
#                                                  user: not active there; lumenkey-key-access enable
#                                                  links it into /etc/udev/rules.d
#   lib/systemd/user/lumenkey.service              the headless mode as a user service
#   share/applications/lumenkey.desktop
#   share/icons/hicolor/scalable/apps/lumenkey.svg
#   share/doc/lumenkey/                            the user docs, found from bin/ as ../share/doc/lumenkey,
#                                                  the copyright file (debian/copyright) and
#                                                  changelog.gz (cmake/Package.cmake)
# Files get fixed modes; the folders cmake makes follow the installer's umask
# (it hands its modes to mkdir, which the umask trims). The Debian package's
# modes are dh_fixperms': the same for every builder.
#   share/man/man1/lumenkey.1.gz, lumenkeyctl.1.gz the manual pages (cmake/Manual.cmake)
#   share/man/man8/lumenkey-key-access.8.gz
#   share/metainfo/io.github.lumenkey.Lumenkey.metainfo.xml
#                                                  what software centres show

set(LUMENKEY_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the keyboard's udev rule is installed: relative to the prefix, or absolute")

if(TARGET lumenkey)
  install(TARGETS lumenkey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET lumenkey-windows)
  install(TARGETS lumenkey-windows RUNTIME DESTINATION ${LUMENKEY_PRIVATE_INSTALL_DIR})
endif()
# The command-line client, its completion and the bus interface it speaks.
if(TARGET lumenkeyctl)
  install(TARGETS lumenkeyctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/lumenkeyctl.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME lumenkeyctl)
install(FILES ${PROJECT_SOURCE_DIR}/data/io.github.lumenkey.Lumenkey1.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/dbus-1/interfaces)

install(FILES ${PROJECT_SOURCE_DIR}/data/70-lumenkey.rules DESTINATION ${LUMENKEY_UDEV_RULES_DIR})
# Key presses are shared only when the user asks: the rule lies where udev does
# not read it, for lumenkey-key-access to copy.
install(FILES ${PROJECT_SOURCE_DIR}/data/70-lumenkey-input.rules DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lumenkey)

# The unit names the binary, and lumenkey-key-access the rule, by its installed
# path, which is known only when installing: `cmake --install --prefix` and the package (/usr) choose it then.
# Each prefix gets its own copy in the build folder, so installs to different
# prefixes side by side do not write one file.
install(CODE "
  string(SHA1 prefix_tag \"\${CMAKE_INSTALL_PREFIX}\")
  set(unit_dir \"${PROJECT_BINARY_DIR}/data/prefix-\${prefix_tag}\")
  set(LUMENKEY_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(LUMENKEY_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/lumenkey\")
  configure_file(\"${PROJECT_SOURCE_DIR}/data/lumenkey.service.in\" \"\${unit_dir}/lumenkey.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE FILES \"\${unit_dir}/lumenkey.service\")
  set(LUMENKEY_INPUT_RULE_SOURCE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/lumenkey/70-lumenkey-input.rules\")
  configure_file(\"${PROJECT_SOURCE_DIR}/data/lumenkey-key-access.in\" \"\${unit_dir}/lumenkey-key-access\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\" TYPE PROGRAM FILES \"\${unit_dir}/lumenkey-key-access\")
  configure_file(\"${PROJECT_SOURCE_DIR}/data/io.github.lumenkey.Lumenkey.service.in\" \"\${unit_dir}/io.github.lumenkey.Lumenkey.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/dbus-1/services\" TYPE FILE
       FILES \"\${unit_dir}/io.github.lumenkey.Lumenkey.service\")
")

if(EXISTS ${PROJECT_SOURCE_DIR}/data/lumenkey.desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/data/lumenkey.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/data/lumenkey.svg)
  install(FILES ${PROJECT_SOURCE_DIR}/data/lumenkey.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
endif()

if(LUMENKEY_MAN_PAGE)
  install(FILES ${LUMENKEY_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(LUMENKEYCTL_MAN_PAGE)
  install(FILES ${LUMENKEYCTL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(LUMENKEY_KEY_ACCESS_MAN_PAGE)
  install(FILES ${LUMENKEY_KEY_ACCESS_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/io.github.lumenkey.Lumenkey.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumenkey
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.html" PATTERN "man" EXCLUDE)
# The licence, in the machine-readable form Debian reads.
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumenkey)
