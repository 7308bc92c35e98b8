lumenkey_add_test(NAME doctor_tests
  SOURCES unit/doctor/DoctorTest.cpp
  LIBS Lumenkey::Doctor
  LABELS unit)

if(TARGET lumenkey-windows)
  # Only an optimised, hardened build rewrites its folders' names (cmake/Hardening.cmake).
  set(paths_mapped "")
  if(LUMENKEY_HARDEN AND NOT LUMENKEY_SANITIZE AND NOT LUMENKEY_FUZZ
     AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(paths_mapped paths-mapped)
  endif()
  add_test(NAME install_layout
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/install/check-install.sh ${PROJECT_BINARY_DIR} ${paths_mapped})
  set_tests_properties(install_layout PROPERTIES LABELS "integration" TIMEOUT 120)
endif()

# The udev rule files read as data: what each one tags, and nothing more.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME udev_rules
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/integration/install/check_udev_rules.py
            ${PROJECT_SOURCE_DIR}/data)
  set_tests_properties(udev_rules PROPERTIES LABELS "unit" TIMEOUT 60)
endif()

if(UMOCKDEV_FOUND)
  lumenkey_add_test(NAME doctor_probe_tests
    SOURCES integration/doctor/DoctorProbeTest.cpp
    LIBS Lumenkey::Doctor lumenkey_umockdev_support lumenkey_program_support PkgConfig::UMOCKDEV
    LABELS integration
    UMOCKDEV
    # A process of this user's that holds the keyboard's node as the program does.
    PROGRAMS TAKEOVER_CHILD=lumenkey_takeover_child)
endif()
