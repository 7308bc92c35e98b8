# The application, in two parts so that the headless mode never loads Qt:
#   LumenkeyShell     the application object, command line, terminal keyboard
#                     view, display choice, the doctor's tray-host probe, GUI
#                     module loader (no Qt)
#   LumenkeyUi        Qt's event loop as the main loop, tray menu, preferences
#                     window, virtual keyboard window, the tray mode's front (Qt
#                     Widgets); linked statically into tests
#   lumenkey-gui.so   the same GUI code as a module that the tray mode loads
# and the `lumenkey` executable, which links the shell only.
find_package(Qt6 6.2 REQUIRED COMPONENTS Core DBus Gui Widgets Svg)
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)

set(LUMENKEY_UI_DIR ${CMAKE_CURRENT_LIST_DIR}/ui)

add_library(LumenkeyShell STATIC
  ${LUMENKEY_UI_DIR}/AppFront.h
  ${LUMENKEY_UI_DIR}/CommandLine.cpp ${LUMENKEY_UI_DIR}/CommandLine.h
  ${LUMENKEY_UI_DIR}/GuiModule.cpp ${LUMENKEY_UI_DIR}/GuiModule.h
  ${LUMENKEY_UI_DIR}/KeyboardPicture.cpp ${LUMENKEY_UI_DIR}/KeyboardPicture.h
  ${LUMENKEY_UI_DIR}/LoginItem.cpp ${LUMENKEY_UI_DIR}/LoginItem.h
  ${LUMENKEY_UI_DIR}/LumenkeyApp.cpp ${LUMENKEY_UI_DIR}/LumenkeyApp.h
  ${LUMENKEY_UI_DIR}/PreferencesFocus.h
  ${LUMENKEY_UI_DIR}/StartupDisplay.cpp ${LUMENKEY_UI_DIR}/StartupDisplay.h
  ${LUMENKEY_UI_DIR}/TerminalKeyboardView.cpp ${LUMENKEY_UI_DIR}/TerminalKeyboardView.h
  ${LUMENKEY_UI_DIR}/TrayHostProbe.cpp ${LUMENKEY_UI_DIR}/TrayHostProbe.h
)
target_include_directories(LumenkeyShell PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(LumenkeyShell
  PUBLIC Lumenkey::Core Lumenkey::Kit Lumenkey::Emulator Lumenkey::Platform Lumenkey::Service Lumenkey::Doctor
  PRIVATE lumenkey_warnings ${CMAKE_DL_LIBS} PkgConfig::X11 PkgConfig::WAYLAND PkgConfig::SYSTEMD)
# Where an installed program finds its GUI module: relative to bin/ (a moved
# prefix), then the configured library folder.
set(LUMENKEY_GUI_MODULE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/lumenkey")
set(LUMENKEY_GUI_MODULE_INSTALL_DIR "${LUMENKEY_GUI_MODULE_INSTALL_DIR}" PARENT_SCOPE)  # cmake/Install.cmake
file(RELATIVE_PATH LUMENKEY_GUI_MODULE_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${LUMENKEY_GUI_MODULE_INSTALL_DIR}")
target_compile_definitions(LumenkeyShell PRIVATE
  # Where the Qt the program is built with keeps its platform plugins.
  LUMENKEY_QT_PLATFORM_PLUGIN_DIR="${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms"
  LUMENKEY_GUI_MODULE_FROM_BIN="${LUMENKEY_GUI_MODULE_FROM_BIN}"
  LUMENKEY_GUI_MODULE_DIR="${CMAKE_INSTALL_PREFIX}/${LUMENKEY_GUI_MODULE_INSTALL_DIR}")
add_library(Lumenkey::Shell ALIAS LumenkeyShell)

# The GUI sources once, for both the static library and the module.
add_library(LumenkeyUiObjects OBJECT
  ${LUMENKEY_UI_DIR}/AppIcon.cpp ${LUMENKEY_UI_DIR}/AppIcon.h
  ${LUMENKEY_UI_DIR}/Contrast.cpp ${LUMENKEY_UI_DIR}/Contrast.h
  ${LUMENKEY_UI_DIR}/KeyboardPainter.cpp ${LUMENKEY_UI_DIR}/KeyboardPainter.h
  ${LUMENKEY_UI_DIR}/KeyboardPreview.cpp ${LUMENKEY_UI_DIR}/KeyboardPreview.h
  ${LUMENKEY_UI_DIR}/PermissionHelp.cpp ${LUMENKEY_UI_DIR}/PermissionHelp.h
  ${LUMENKEY_UI_DIR}/PreferencesView.cpp ${LUMENKEY_UI_DIR}/PreferencesView.h
  ${LUMENKEY_UI_DIR}/PreferencesWindowController.cpp ${LUMENKEY_UI_DIR}/PreferencesWindowController.h
  ${LUMENKEY_UI_DIR}/QtMainQueue.cpp ${LUMENKEY_UI_DIR}/QtMainQueue.h
  ${LUMENKEY_UI_DIR}/SliderRow.cpp ${LUMENKEY_UI_DIR}/SliderRow.h
  ${LUMENKEY_UI_DIR}/StatusNotifierWatch.cpp ${LUMENKEY_UI_DIR}/StatusNotifierWatch.h
  ${LUMENKEY_UI_DIR}/TrayFront.cpp ${LUMENKEY_UI_DIR}/TrayFront.h
  ${LUMENKEY_UI_DIR}/TrayIcon.cpp ${LUMENKEY_UI_DIR}/TrayIcon.h
  ${LUMENKEY_UI_DIR}/TrayMenu.cpp ${LUMENKEY_UI_DIR}/TrayMenu.h
  ${LUMENKEY_UI_DIR}/VirtualKeyboardView.cpp ${LUMENKEY_UI_DIR}/VirtualKeyboardView.h
  ${LUMENKEY_UI_DIR}/resources.qrc
)
set_target_properties(LumenkeyUiObjects PROPERTIES AUTOMOC ON AUTORCC ON POSITION_INDEPENDENT_CODE ON)
target_include_directories(LumenkeyUiObjects PUBLIC ${PROJECT_SOURCE_DIR})
# Only for compiling: the module takes these libraries' code from the program.
target_link_libraries(LumenkeyUiObjects PUBLIC Lumenkey::Shell Qt6::Widgets Qt6::Svg Qt6::DBus PRIVATE lumenkey_warnings)
# The help page for key-capture access: the copy installed beside the binary,
# at the configured prefix, then the source tree's, so a build run from its tree
# finds it too.
target_compile_definitions(LumenkeyUiObjects PRIVATE
  LUMENKEY_INSTALLED_DOCDIR="${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/lumenkey"
  LUMENKEY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

add_library(LumenkeyUi STATIC $<TARGET_OBJECTS:LumenkeyUiObjects>)
target_include_directories(LumenkeyUi PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(LumenkeyUi PUBLIC Lumenkey::Shell Qt6::Widgets Qt6::Svg Qt6::DBus)
add_library(Lumenkey::Ui ALIAS LumenkeyUi)

add_executable(lumenkey ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_compile_definitions(lumenkey PRIVATE LUMENKEY_VERSION="${PROJECT_VERSION}")
# The GUI module takes the program's own copy of every library below (one
# RazerDevice, one bridge backend), so the program keeps all of their code and
# exports its symbols.
set_target_properties(lumenkey PROPERTIES ENABLE_EXPORTS ON)
set(whole "")
foreach(library LumenkeyShell LumenkeyService LumenkeyDoctor LumenkeyCore LumenkeyKit LumenkeyEmulator LumenkeyPlatform)
  list(APPEND whole "$<TARGET_FILE:${library}>")
endforeach()
target_link_libraries(lumenkey PRIVATE
  -Wl,--whole-archive ${whole} -Wl,--no-whole-archive
  Lumenkey::Shell PkgConfig::X11 lumenkey_warnings)

add_library(lumenkey-gui MODULE ${LUMENKEY_UI_DIR}/GuiEntryPoint.cpp $<TARGET_OBJECTS:LumenkeyUiObjects>)
set_target_properties(lumenkey-gui PROPERTIES PREFIX "" AUTOMOC ON
  LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:lumenkey>)
target_compile_definitions(lumenkey-gui PRIVATE LUMENKEY_VERSION="${PROJECT_VERSION}")
target_include_directories(lumenkey-gui PRIVATE ${PROJECT_SOURCE_DIR} $<TARGET_PROPERTY:LumenkeyShell,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(lumenkey-gui PRIVATE Qt6::Widgets Qt6::Svg Qt6::DBus PkgConfig::X11 lumenkey_warnings)
# The program loads the module only in tray mode; building it with the program
# keeps the two in step.
add_dependencies(lumenkey lumenkey-gui)
# Installation: cmake/Install.cmake.
