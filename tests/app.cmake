# The Qt application: menu, preferences window, virtual keyboard, launch at
# login (offscreen Qt), and the single-instance takeover with real processes.
lumenkey_add_test(NAME app_gui_tests
  SOURCES
    unit/app/AppTestSupport.h
    unit/app/LumenkeyAppTest.cpp
    unit/app/PreferencesWindowTest.cpp
    unit/app/QtMainQueueTest.cpp
    unit/app/TrayIconTest.cpp
    unit/app/TrayMenuTest.cpp
    unit/app/VirtualKeyboardTest.cpp
  LIBS Lumenkey::Ui Qt6::Test
  LABELS unit gui threaded
  ENV QT_QPA_PLATFORM=offscreen
      LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/unit/app/lsan-suppressions.txt)

lumenkey_add_test(NAME app_unit_tests
  SOURCES
    unit/app/CommandLineTest.cpp
    unit/app/LoginItemTest.cpp
  LIBS Lumenkey::Ui
  LABELS unit)

add_executable(lumenkey_takeover_child integration/app/takeover_child.cpp)
lumenkey_add_test(NAME app_takeover_tests
  SOURCES integration/app/InstanceTakeoverTest.cpp
  LIBS Lumenkey::Ui
  LABELS integration)
target_compile_definitions(app_takeover_tests PRIVATE TAKEOVER_CHILD="$<TARGET_FILE:lumenkey_takeover_child>")
add_dependencies(app_takeover_tests lumenkey_takeover_child)

# Not a test: regenerates docs/screenshots on an X display (see its opening comment).
add_executable(lumenkey_screenshots integration/app/take_screenshots.cpp)
target_link_libraries(lumenkey_screenshots PRIVATE Lumenkey::Ui lumenkey_warnings)

if(TARGET lumenkey)
  add_executable(lumenkey_fake_tray_host integration/app/fake_tray_host.cpp)
  target_link_libraries(lumenkey_fake_tray_host PRIVATE PkgConfig::X11 lumenkey_warnings)
  lumenkey_add_test(NAME app_process_tests
    SOURCES integration/app/LumenkeyProcessTest.cpp integration/app/ProgramProcess.h
    LIBS lumenkey_xvfb_support
    LABELS integration x11)
  target_compile_definitions(app_process_tests PRIVATE
    LUMENKEY_BINARY="$<TARGET_FILE:lumenkey>"
    FAKE_TRAY_HOST="$<TARGET_FILE:lumenkey_fake_tray_host>")
  add_dependencies(app_process_tests lumenkey lumenkey_fake_tray_host)

  # Start-up against late trays, stopped X servers and unusable Wayland displays.
  lumenkey_add_test(NAME app_startup_tests
    SOURCES integration/app/StartupProcessTest.cpp
    LIBS lumenkey_xvfb_support
    LABELS integration x11)
  target_compile_definitions(app_startup_tests PRIVATE
    LUMENKEY_BINARY="$<TARGET_FILE:lumenkey>"
    FAKE_TRAY_HOST="$<TARGET_FILE:lumenkey_fake_tray_host>")
  add_dependencies(app_startup_tests lumenkey lumenkey_fake_tray_host)
endif()
