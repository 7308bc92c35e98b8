# The upstream changelog, made from CHANGELOG.md in the Debian changelog's
# form and installed with the docs. The Debian package itself is built from
# debian/ with dpkg-buildpackage (scripts/build-deb.sh does it all), where
# debhelper puts CHANGELOG.md itself in its place, beside the package's own
# changelog.Debian.gz; the Maintainer address that heads each entry is
# debian/control's, which debian/rules hands in here.
set(LUMENKEY_PACKAGE_MAINTAINER "The Lumenkey developers <maintainers@lumenkey.invalid>"
    CACHE STRING "Maintainer address of the Debian package (debian/rules passes debian/control's)")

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
