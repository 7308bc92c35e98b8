# The windows' side (lumenkey-windows's code): the windows, the menu drawn for
# a tray, the help, the pictures (offscreen Qt).
if(TARGET LumenkeyGui)
  lumenkey_add_test(NAME app_gui_tests
    SOURCES
      unit/app/AppTestSupport.h
      unit/app/EngineRig.h
      unit/app/MenuMirror.h
      unit/app/AppIconTest.cpp
      unit/app/KeyColorsWindowTest.cpp
      unit/app/PermissionHelpTest.cpp
      unit/app/PreferencesWindowTest.cpp
      unit/app/QtGuiWindowsTest.cpp
      unit/app/QtMainQueueTest.cpp
      unit/app/SdBusQtPumpTest.cpp
      unit/app/VirtualKeyboardTest.cpp
    LIBS Lumenkey::Gui Qt6::Test
    LABELS unit gui threaded
    ENV QT_QPA_PLATFORM=offscreen)
endif()

# The tray menu drawn from the program's dbusmenu by another connection, on a
# session bus of the test's own (offscreen Qt).
if(TARGET LumenkeyGui)
  lumenkey_add_test(NAME app_menu_popup_tests
    SOURCES unit/app/AppTestSupport.h unit/app/EngineRig.h unit/app/MenuMirror.h integration/app/DbusMenuLayoutTest.cpp
      integration/app/DbusMenuPopupTest.cpp
    LIBS Lumenkey::Gui Qt6::Test lumenkey_session_bus_support
    LABELS integration gui
    ENV QT_QPA_PLATFORM=offscreen)
endif()

# The preferences window on a small, scaled screen of the offscreen platform.
if(TARGET LumenkeyGui)
  lumenkey_add_test(NAME app_small_screen_tests
    SOURCES unit/app/AppTestSupport.h unit/app/PreferencesSmallScreenTest.cpp
    LIBS Lumenkey::Gui Qt6::Test
    LABELS unit gui
    ENV QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/unit/app/small-screen.json)
endif()

# Every window on Xvfb at the desktop's scale 1 and 2 (Xft.dpi 96 and 192),
# with GNOME's font (through Qt's GTK theme) and with Qt's own: one program,
# run once for each.
if(TARGET LumenkeyGui)
  lumenkey_add_test(NAME app_window_fit_tests
    SOURCES unit/app/AppTestSupport.h integration/app/WindowFitTest.cpp
    LIBS Lumenkey::Gui Qt6::Test lumenkey_xvfb_support PkgConfig::X11
    LABELS integration gui x11)
  get_test_property(app_window_fit_tests ENVIRONMENT fit_environment)
  set_tests_properties(app_window_fit_tests PROPERTIES
    ENVIRONMENT "${fit_environment};LUMENKEY_TEST_XFT_DPI=96;LUMENKEY_TEST_DESKTOP=GNOME")
  foreach(run IN ITEMS "gnome_scale2:192:GNOME" "qt_scale1:96:" "qt_scale2:192:")
    string(REPLACE ":" ";" run "${run}")
    list(GET run 0 name)
    list(GET run 1 dpi)
    list(GET run 2 desktop)
    add_test(NAME app_window_fit_${name}_tests COMMAND app_window_fit_tests)
    set_tests_properties(app_window_fit_${name}_tests PROPERTIES LABELS "integration;gui;x11" TIMEOUT 300
      ENVIRONMENT "${fit_environment};LUMENKEY_TEST_XFT_DPI=${dpi};LUMENKEY_TEST_DESKTOP=${desktop}")
  endforeach()
endif()

# The tray menu and the tray's texts without Qt, on the program's poll loop.
lumenkey_add_test(NAME app_tray_menu_tests
  SOURCES unit/app/EngineRig.h unit/app/TrayMenuModelTest.cpp unit/app/TrayStatusTextTest.cpp
  LIBS Lumenkey::Tray Lumenkey::Emulator Lumenkey::Kit Lumenkey::Doctor
  LABELS unit threaded)

# The tray icon and its menu as a panel reads them, on a session bus of the test's own.
lumenkey_add_test(NAME app_tray_bus_tests
  SOURCES unit/app/EngineRig.h integration/app/TrayBusTest.cpp
  LIBS Lumenkey::Tray Lumenkey::Emulator Lumenkey::Kit lumenkey_session_bus_support
  LABELS integration threaded)

lumenkey_add_test(NAME app_unit_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/app/client/CtlCommandLine.cpp
    unit/app/CtlCommandLineTest.cpp
    unit/app/SettingsCatalogTest.cpp
    unit/app/CommandLineTest.cpp
    unit/app/LoginItemTest.cpp
    unit/app/StartupDisplayTest.cpp
    unit/app/TakeoverLaterTest.cpp
    unit/app/TerminalKeyboardViewTest.cpp
    unit/app/TrayHostWaitTest.cpp
  LIBS Lumenkey::Shell
  LABELS unit threaded)

# The tray without Qt: its pictures, drawn when the program is built.
lumenkey_add_test(NAME app_tray_tests
  SOURCES unit/app/TrayPictureTest.cpp
  LIBS Lumenkey::Tray
  LABELS unit)

add_executable(lumenkey_takeover_child integration/app/takeover_child.cpp)
target_link_libraries(lumenkey_takeover_child PRIVATE Lumenkey::Bus lumenkey_warnings)
lumenkey_add_test(NAME app_takeover_tests
  SOURCES integration/app/InstanceTakeoverTest.cpp integration/app/InstanceLockFileTest.cpp
  LIBS Lumenkey::Shell lumenkey_program_support
  LABELS integration threaded
  PROGRAMS TAKEOVER_CHILD=lumenkey_takeover_child)

# The program as a process: started, taken over, on X servers and buses of the
# tests' own. Its tray mode runs only where its windows are built.
if(TARGET lumenkey-windows)
  set(windows_built 1)
else()
  set(windows_built 0)
endif()
# A StatusNotifierItem tray: python3-dbusmock with a template of ours; and a
# watcher whose panel never answers.
set(status_notifier_watcher
  SYSTEM_PYTHON="${LUMENKEY_SYSTEM_PYTHON}"
  STATUS_NOTIFIER_WATCHER="${CMAKE_CURRENT_SOURCE_DIR}/integration/app/status_notifier_watcher.py"
  SILENT_WATCHER="${CMAKE_CURRENT_SOURCE_DIR}/integration/app/silent_watcher.py")
if(TARGET lumenkey)
  add_executable(lumenkey_fake_tray_host integration/app/fake_tray_host.cpp)
  target_link_libraries(lumenkey_fake_tray_host PRIVATE PkgConfig::X11 lumenkey_warnings)
  lumenkey_add_test(NAME app_process_tests
    SOURCES integration/app/LumenkeyProcessTest.cpp
    LIBS lumenkey_xvfb_support lumenkey_session_bus_support lumenkey_program_support
    LABELS integration x11 threaded
    PROGRAMS LUMENKEY_BINARY=lumenkey FAKE_TRAY_HOST=lumenkey_fake_tray_host
    DEFINES LUMENKEY_WINDOWS_BUILT=${windows_built})

  # Start-up against late trays, stopped X servers and unusable Wayland displays.
  lumenkey_add_test(NAME app_startup_tests
    SOURCES integration/app/StartupProcessTest.cpp
    LIBS lumenkey_xvfb_support lumenkey_program_support lumenkey_session_bus_support
    LABELS integration x11 threaded
    PROGRAMS LUMENKEY_BINARY=lumenkey FAKE_TRAY_HOST=lumenkey_fake_tray_host
    DEFINES LUMENKEY_WINDOWS_BUILT=${windows_built} ${status_notifier_watcher})

  # A window opened by a click in the tray menu, its pixels read back.
  if(windows_built AND LUMENKEY_SYSTEM_PYTHON)
    lumenkey_add_test(NAME app_menu_window_tests
      SOURCES integration/app/MenuWindowPaintTest.cpp
      LIBS lumenkey_xvfb_support lumenkey_program_support lumenkey_session_bus_support PkgConfig::SYSTEMD
           PkgConfig::XCB
      LABELS integration x11 threaded
      PROGRAMS LUMENKEY_BINARY=lumenkey
      DEFINES ${status_notifier_watcher})
    add_dependencies(app_menu_window_tests lumenkey-windows)
  endif()
endif()

# Every way the program ends, and another session at the seat, as processes on
# umockdev's keyboard (answered by an emulated keyboard in the test) with
# python3-dbusmock's logind on a private system bus.
if(TARGET lumenkey AND UMOCKDEV_FOUND AND LUMENKEY_SYSTEM_PYTHON)
  lumenkey_add_test(NAME app_session_end_tests
    SOURCES integration/app/KeyboardProcessTest.h integration/app/SessionEndProcessTest.cpp
    LIBS lumenkey_umockdev_support lumenkey_logind_support lumenkey_program_support lumenkey_session_bus_support
         lumenkey_xvfb_support lumenkey_desktop_support
    LABELS integration x11 threaded
    UMOCKDEV
    PROGRAMS LUMENKEY_BINARY=lumenkey FAKE_TRAY_HOST=lumenkey_fake_tray_host
    DEFINES LUMENKEY_WINDOWS_BUILT=${windows_built} ${status_notifier_watcher})

  lumenkey_add_test(NAME app_plug_tests
    SOURCES integration/app/PlugProcessTest.cpp
    LIBS lumenkey_umockdev_support lumenkey_program_support lumenkey_session_bus_support
    LABELS integration threaded
    UMOCKDEV
    PROGRAMS LUMENKEY_BINARY=lumenkey)
endif()

# The user's copy against hostile panels and trays, as a process on umockdev's
# keyboard (answered by an emulated keyboard in the test).
if(TARGET lumenkey AND UMOCKDEV_FOUND AND LUMENKEY_SYSTEM_PYTHON)
  add_executable(lumenkey_hostile_menu_caller integration/app/hostile_menu_caller.cpp)
  target_link_libraries(lumenkey_hostile_menu_caller PRIVATE PkgConfig::SYSTEMD Threads::Threads lumenkey_warnings)
  add_executable(lumenkey_hostile_tray_host integration/app/hostile_tray_host.cpp)
  target_link_libraries(lumenkey_hostile_tray_host PRIVATE PkgConfig::X11 lumenkey_warnings)
  lumenkey_add_test(NAME app_tray_peer_tests
    SOURCES integration/app/KeyboardProcessTest.h integration/app/TrayPeerProcessTest.cpp
    LIBS lumenkey_umockdev_support lumenkey_program_support lumenkey_session_bus_support lumenkey_xvfb_support
    LABELS integration x11 threaded
    UMOCKDEV
    PROGRAMS LUMENKEY_BINARY=lumenkey HOSTILE_MENU_CALLER=lumenkey_hostile_menu_caller
             HOSTILE_TRAY_HOST=lumenkey_hostile_tray_host
    DEFINES LUMENKEY_WINDOWS_BUILT=${windows_built} ${status_notifier_watcher})
endif()

# The session-bus connection on the poll loop, on a bus of the test's own.
lumenkey_add_test(NAME app_bus_connection_tests
  SOURCES integration/app/BusConnectionTest.cpp
  LIBS Lumenkey::Bus lumenkey_session_bus_support
  LABELS integration threaded)

# What the program serves its windows' helper, over a socket pair.
lumenkey_add_test(NAME app_windows_service_tests
  SOURCES integration/app/WindowsServiceTest.cpp
  LIBS Lumenkey::Shell
  LABELS integration threaded)

# The session-bus service and lumenkeyctl, as processes on a bus of the test's own.
if(TARGET lumenkey)
  add_executable(lumenkey_bus_name_holder integration/app/bus_name_holder.cpp)
  target_include_directories(lumenkey_bus_name_holder PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(lumenkey_bus_name_holder PRIVATE Qt6::Core Qt6::DBus lumenkey_warnings)
  add_executable(lumenkey_wrong_type_service integration/app/wrong_type_service.cpp)
  target_include_directories(lumenkey_wrong_type_service PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(lumenkey_wrong_type_service PRIVATE PkgConfig::SYSTEMD lumenkey_warnings)
  add_executable(lumenkey_notification_server integration/app/notification_server.cpp)
  target_link_libraries(lumenkey_notification_server PRIVATE Qt6::Core Qt6::DBus lumenkey_warnings)
  lumenkey_add_test(NAME app_bus_tests
    SOURCES integration/app/BusProcessTest.h integration/app/BusServiceTest.cpp
      integration/app/KeyColorsProcessTest.cpp
    LIBS lumenkey_session_bus_support lumenkey_program_support lumenkey_xvfb_support Qt6::Core Qt6::DBus
    LABELS integration x11 threaded
    PROGRAMS LUMENKEY_BINARY=lumenkey LUMENKEYCTL_BINARY=lumenkeyctl BUS_NAME_HOLDER=lumenkey_bus_name_holder
             NOTIFICATION_SERVER=lumenkey_notification_server WRONG_TYPE_SERVICE=lumenkey_wrong_type_service
    DEFINES LUMENKEY_WINDOWS_BUILT=${windows_built}
            BUS_INTERFACE_FILE="${PROJECT_SOURCE_DIR}/data/io.github.lumenkey.Lumenkey1.xml")

  # The background that follows the music, with a sound server of the test's own.
  lumenkey_add_test(NAME app_audio_spectrum_tests
    SOURCES integration/app/BusProcessTest.h integration/app/AudioSpectrumProcessTest.cpp
    LIBS lumenkey_session_bus_support lumenkey_program_support lumenkey_pipewire_support Qt6::Core Qt6::DBus
    LABELS integration threaded
    PROGRAMS LUMENKEY_BINARY=lumenkey LUMENKEYCTL_BINARY=lumenkeyctl)
endif()

# Profiles on the running program, through lumenkeyctl.
if(TARGET lumenkey)
  lumenkey_add_test(NAME app_profile_tests
    SOURCES integration/app/BusProcessTest.h integration/app/ProfileProcessTest.cpp
    LIBS lumenkey_session_bus_support lumenkey_program_support lumenkey_xvfb_support Qt6::Core Qt6::DBus
         PkgConfig::SYSTEMD PkgConfig::XCB nlohmann_json::nlohmann_json
    LABELS integration x11 threaded
    PROGRAMS LUMENKEY_BINARY=lumenkey LUMENKEYCTL_BINARY=lumenkeyctl)
endif()

# One owner whatever starts when, with and without a bus; settings handed over
# and edits followed, as processes on a bus of the test's own.
if(TARGET lumenkey)
  lumenkey_add_test(NAME app_owner_tests
    SOURCES integration/app/BusProcessTest.h integration/app/OwnerProcessTest.cpp
    LIBS lumenkey_session_bus_support lumenkey_program_support Qt6::Core Qt6::DBus
    LABELS integration threaded
    PROGRAMS LUMENKEY_BINARY=lumenkey LUMENKEYCTL_BINARY=lumenkeyctl TAKEOVER_CHILD=lumenkey_takeover_child)
endif()

# A logind that never tells the session's state, on a private system bus: the
# program answers over its bus meanwhile.
if(TARGET lumenkey AND LUMENKEY_SYSTEM_PYTHON)
  lumenkey_add_test(NAME app_silent_logind_tests
    SOURCES integration/app/SilentLogindProcessTest.cpp
    LIBS lumenkey_session_bus_support lumenkey_program_support PkgConfig::SYSTEMD
    LABELS integration threaded
    PROGRAMS LUMENKEY_BINARY=lumenkey LUMENKEYCTL_BINARY=lumenkeyctl
    DEFINES SYSTEM_PYTHON="${LUMENKEY_SYSTEM_PYTHON}"
            SILENT_LOGIND="${CMAKE_CURRENT_SOURCE_DIR}/integration/app/silent_logind.py")
endif()

# Hostile saves of the settings file while the program runs on the emulated
# keyboard and a bus of the test's own: nothing acknowledged or the user's is lost.
if(TARGET lumenkey)
  lumenkey_add_test(NAME app_settings_saves_tests
    SOURCES integration/app/BusProcessTest.h integration/app/SettingsSavesProcessTest.cpp
    LIBS lumenkey_session_bus_support lumenkey_program_support Qt6::Core Qt6::DBus nlohmann_json::nlohmann_json
    LABELS integration threaded
    PROGRAMS LUMENKEY_BINARY=lumenkey LUMENKEYCTL_BINARY=lumenkeyctl)
endif()

# The tray on real desktops: sway with waybar, trayer on Xvfb.
if(TARGET lumenkey-windows)
  lumenkey_add_test(NAME app_desktop_tray_tests
    SOURCES integration/app/DesktopTrayTest.cpp
    LIBS lumenkey_desktop_support lumenkey_xvfb_support lumenkey_session_bus_support Qt6::Core Qt6::DBus nlohmann_json::nlohmann_json
    LABELS integration x11
    PROGRAMS LUMENKEY_BINARY=lumenkey)
endif()

# The tray on the panels of GNOME Shell, Xfce and LXQt, on Xvfb.
if(TARGET lumenkey-windows AND TARGET lumenkey_panel_support)
  lumenkey_add_test(NAME app_panel_tray_tests
    SOURCES integration/app/PanelTrayTest.cpp
    LIBS lumenkey_panel_support PkgConfig::SYSTEMD
    LABELS integration x11
    PROGRAMS LUMENKEY_BINARY=lumenkey)
endif()

# Profiles picked by the application in front on sway (headless, with waybar).
if(TARGET lumenkey)
  lumenkey_add_test(NAME app_profile_sway_tests
    SOURCES integration/app/ProfileRulesSwayTest.cpp
    LIBS lumenkey_desktop_support PkgConfig::SYSTEMD
    LABELS integration
    PROGRAMS LUMENKEY_BINARY=lumenkey LUMENKEYCTL_BINARY=lumenkeyctl)
endif()

# The tray icon without Qt in real XEmbed trays: trayer and the fake tray host on Xvfb.
if(TARGET lumenkey_fake_tray_host)
  lumenkey_add_test(NAME app_xembed_tray_icon_tests
    SOURCES integration/app/XEmbedTrayIconTest.cpp
    LIBS Lumenkey::Tray lumenkey_desktop_support lumenkey_xvfb_support PkgConfig::X11
    LABELS integration x11
    PROGRAMS FAKE_TRAY_HOST=lumenkey_fake_tray_host)
endif()

# The lighting while the user is away: the program as a process, logind
# (python3-dbusmock) on a private system bus, a screensaver on a private session bus.
if(TARGET lumenkey AND LUMENKEY_SYSTEM_PYTHON)
  lumenkey_add_test(NAME app_away_tests
    SOURCES integration/app/AwayProcessTest.cpp
    LIBS lumenkey_session_bus_support lumenkey_program_support lumenkey_logind_support
    LABELS integration threaded
    PROGRAMS LUMENKEY_BINARY=lumenkey LUMENKEYCTL_BINARY=lumenkeyctl
    DEFINES SYSTEM_PYTHON="${LUMENKEY_SYSTEM_PYTHON}"
            SCREENSAVER_TEMPLATE="${CMAKE_CURRENT_SOURCE_DIR}/integration/app/screensaver.py")
endif()
