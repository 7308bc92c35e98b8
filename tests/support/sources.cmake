# The umockdev test bed with keyboard emulation, shared by the tests of the
# Linux device paths.
if(UMOCKDEV_FOUND)
  add_library(lumenkey_umockdev_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/UmockdevTestbed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UmockdevTestbed.h
  )
  target_include_directories(lumenkey_umockdev_support PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(lumenkey_umockdev_support
    PUBLIC Lumenkey::Emulator Lumenkey::Kit PkgConfig::UMOCKDEV
    PRIVATE lumenkey_warnings)
endif()
