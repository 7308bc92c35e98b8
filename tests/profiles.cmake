# Profiles chosen by the window in front: the rule hold, sway's IPC messages,
# and the desktops' focus announcements on real servers.
lumenkey_add_test(NAME profiles_unit_tests
  SOURCES
    unit/profiles/ProfileRuleHoldTest.cpp
    unit/profiles/SwayIpcMessagesTest.cpp
    unit/profiles/ProfileFolderTest.cpp
  LIBS Lumenkey::Profiles Lumenkey::Platform
  LABELS unit)

# Profiles saved, used and listed over real settings; a frame read while one
# is put in use (also under ThreadSanitizer).
lumenkey_add_test(NAME profiles_service_tests
  SOURCES unit/profiles/ProfileServiceTest.cpp
  LIBS Lumenkey::Profiles Lumenkey::Lighting Lumenkey::Settings Lumenkey::Platform
  LABELS unit threaded)

lumenkey_add_test(NAME profiles_x11_focus_tests
  SOURCES integration/profiles/X11ActiveWindowWatchTest.cpp
  LIBS Lumenkey::Profiles Lumenkey::Platform lumenkey_xvfb_support PkgConfig::XCB
  LABELS integration x11 threaded)

# sway (headless, as an unprivileged user) with terminals of their own app ids.
lumenkey_add_test(NAME profiles_sway_focus_tests
  SOURCES integration/profiles/SwayFocusWatchTest.cpp
  LIBS Lumenkey::Profiles Lumenkey::Platform lumenkey_desktop_support
  LABELS integration)
