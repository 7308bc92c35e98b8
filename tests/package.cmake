# The Debian package, the manual page and the AppStream metainfo. Shell
# scripts in integration/install/ do the checking.
set(install_checks ${CMAKE_CURRENT_SOURCE_DIR}/integration/install)

if(TARGET lumenkey_man)
  add_test(NAME man_page_options
    COMMAND bash ${install_checks}/check-man-options.sh $<TARGET_FILE:lumenkey> ${LUMENKEY_MAN_PAGE})
  set_tests_properties(man_page_options PROPERTIES LABELS "integration" TIMEOUT 60)
endif()
if(TARGET lumenkeyctl_man AND TARGET lumenkeyctl)
  add_test(NAME lumenkeyctl_man_page_options
    COMMAND bash ${install_checks}/check-man-options.sh $<TARGET_FILE:lumenkeyctl> ${LUMENKEYCTL_MAN_PAGE})
  set_tests_properties(lumenkeyctl_man_page_options PROPERTIES LABELS "integration" TIMEOUT 60)
endif()

add_test(NAME appstream_metainfo
  COMMAND bash ${install_checks}/check-metainfo.sh ${PROJECT_SOURCE_DIR}/data/io.github.lumenkey.Lumenkey.metainfo.xml
          $<TARGET_FILE:lumenkey> ${PROJECT_SOURCE_DIR})
set_tests_properties(appstream_metainfo PROPERTIES LABELS "integration" TIMEOUT 60)

# The package is built from the source tree by dpkg-buildpackage (a Release
# build of its own) and compared with what this build installs: once, from the
# plain build with its windows.
if(NOT LUMENKEY_SANITIZE AND TARGET lumenkey-windows)
  add_test(NAME debian_package
    COMMAND bash ${install_checks}/check-deb.sh ${PROJECT_BINARY_DIR} $<TARGET_FILE:lumenkey>)
  set_tests_properties(debian_package PROPERTIES LABELS "integration;package" TIMEOUT 1800 SKIP_RETURN_CODE 77)
endif()
