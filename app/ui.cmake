# The Qt application: tray menu, preferences window, virtual keyboard views,
# start-up; and the `lumenkey` executable.
find_package(Qt6 6.2 REQUIRED COMPONENTS Core Gui Widgets Svg)

set(LUMENKEY_UI_DIR ${CMAKE_CURRENT_LIST_DIR}/ui)

add_library(LumenkeyUi STATIC
  ${LUMENKEY_UI_DIR}/AppIcon.cpp ${LUMENKEY_UI_DIR}/AppIcon.h
  ${LUMENKEY_UI_DIR}/CommandLine.cpp ${LUMENKEY_UI_DIR}/CommandLine.h
  ${LUMENKEY_UI_DIR}/Contrast.cpp ${LUMENKEY_UI_DIR}/Contrast.h
  ${LUMENKEY_UI_DIR}/KeyboardPainter.cpp ${LUMENKEY_UI_DIR}/KeyboardPainter.h
  ${LUMENKEY_UI_DIR}/KeyboardPreview.cpp ${LUMENKEY_UI_DIR}/KeyboardPreview.h
  ${LUMENKEY_UI_DIR}/KeyboardPicture.cpp ${LUMENKEY_UI_DIR}/KeyboardPicture.h
  ${LUMENKEY_UI_DIR}/LoginItem.cpp ${LUMENKEY_UI_DIR}/LoginItem.h
  ${LUMENKEY_UI_DIR}/LumenkeyApp.cpp ${LUMENKEY_UI_DIR}/LumenkeyApp.h
  ${LUMENKEY_UI_DIR}/PermissionHelp.cpp ${LUMENKEY_UI_DIR}/PermissionHelp.h
  ${LUMENKEY_UI_DIR}/PreferencesFocus.h
  ${LUMENKEY_UI_DIR}/PreferencesView.cpp ${LUMENKEY_UI_DIR}/PreferencesView.h
  ${LUMENKEY_UI_DIR}/PreferencesWindowController.cpp ${LUMENKEY_UI_DIR}/PreferencesWindowController.h
  ${LUMENKEY_UI_DIR}/QtMainQueue.cpp ${LUMENKEY_UI_DIR}/QtMainQueue.h
  ${LUMENKEY_UI_DIR}/SliderRow.cpp ${LUMENKEY_UI_DIR}/SliderRow.h
  ${LUMENKEY_UI_DIR}/TerminalKeyboardView.cpp ${LUMENKEY_UI_DIR}/TerminalKeyboardView.h
  ${LUMENKEY_UI_DIR}/TrayIcon.cpp ${LUMENKEY_UI_DIR}/TrayIcon.h
  ${LUMENKEY_UI_DIR}/TrayMenu.cpp ${LUMENKEY_UI_DIR}/TrayMenu.h
  ${LUMENKEY_UI_DIR}/VirtualKeyboardView.cpp ${LUMENKEY_UI_DIR}/VirtualKeyboardView.h
  ${LUMENKEY_UI_DIR}/resources.qrc
)
set_target_properties(LumenkeyUi PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(LumenkeyUi PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(LumenkeyUi
  PUBLIC Lumenkey::Core Lumenkey::Kit Lumenkey::Emulator Lumenkey::Platform Lumenkey::Service Lumenkey::Doctor Qt6::Widgets Qt6::Svg
  PRIVATE lumenkey_warnings)
# The help page for key-capture access: the copy installed beside the binary,
# at the configured prefix, then the source tree's, so a build run from its tree
# finds it too.
target_compile_definitions(LumenkeyUi PRIVATE
  LUMENKEY_INSTALLED_DOCDIR="${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/lumenkey"
  LUMENKEY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_library(Lumenkey::Ui ALIAS LumenkeyUi)

add_executable(lumenkey ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_compile_definitions(lumenkey PRIVATE LUMENKEY_VERSION="${PROJECT_VERSION}")
target_link_libraries(lumenkey PRIVATE Lumenkey::Ui Lumenkey::Doctor PkgConfig::X11 lumenkey_warnings)
# Installation: cmake/Install.cmake.
