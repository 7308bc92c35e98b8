# The Debian package: `cpack -G DEB` in a build folder (scripts/build-deb.sh does
# it all) writes lumenkey_<version>_<arch>.deb with everything the install
# target installs, under /usr. The dependencies come from the binary through
# dpkg-shlibdeps (package dpkg-dev). The maintainer scripts have udev apply the
# keyboard rules after installing and after removing; purging also removes the
# key-press rule lumenkey-key-access put in /etc/udev/rules.d.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenkey)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "per-key lighting for the Razer Ornata Chroma V2 keyboard")
# Installs through DESTDIR with the prefix /usr, whatever prefix the build folder
# was configured with, so the install step writes /usr into the files that name
# installed paths.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Packaging never builds: scripts/build-deb.sh builds first, and the package
# test packs what the test build holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The project has no mail address yet: the placeholder's .invalid domain sends
# nothing anywhere. Set the real one here or with -DLUMENKEY_PACKAGE_MAINTAINER.
set(LUMENKEY_PACKAGE_MAINTAINER "The Lumenkey developers <maintainers@lumenkey.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMENKEY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumenkey.github.io/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Wayland platform plugin: the tray on a native Wayland session (without it
# the program falls back to X11 through XWayland, then to headless).
# A session bus: lumenkeyctl, the desktop entry's actions and the one-copy-per-user
# takeover speak over it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, default-dbus-session-bus | dbus-session-bus")
# The long description, below the summary; a lone "." is an empty line in a
# control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lumenkey takes over the per-key RGB lighting of a Razer Ornata Chroma V2
keyboard (USB 1532:025D): an animated background on every key and a short
effect wherever a key is pressed. It lives in the system tray, or runs
headless as a user service on desktops without one.
.
The package gives the user logged in at the seat access to the keyboard's
lighting interface through a udev rule. Key presses are shared only when the
user asks: `sudo lumenkey-key-access enable`. `lumenkey --doctor` checks the
rest.")

# The package's changelog, made from CHANGELOG.md; installed with the docs.
set(LUMENKEY_DEBIAN_CHANGELOG ${PROJECT_BINARY_DIR}/deb/changelog.gz)
add_custom_command(OUTPUT ${LUMENKEY_DEBIAN_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/deb
  COMMAND sh -c "sh \"$0\" \"$1\" lumenkey \"$2\" | gzip -9n > \"$3\""
          ${CMAKE_CURRENT_LIST_DIR}/deb/changelog.sh ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          "${LUMENKEY_PACKAGE_MAINTAINER}" ${LUMENKEY_DEBIAN_CHANGELOG}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/deb/changelog.sh ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  COMMENT "Writing the package's changelog from CHANGELOG.md"
  VERBATIM)
add_custom_target(lumenkey_changelog ALL DEPENDS ${LUMENKEY_DEBIAN_CHANGELOG})
install(FILES ${LUMENKEY_DEBIAN_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumenkey)

set(scripts "")
foreach(script postinst postrm)
  set(SCRIPT_NAME ${script})
  if(script STREQUAL "postinst")
    set(RULES_CHANGE "installed")
  else()
    set(RULES_CHANGE "removed")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/maintainer-script.in
                 ${PROJECT_BINARY_DIR}/deb/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND scripts ${PROJECT_BINARY_DIR}/deb/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
