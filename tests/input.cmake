# Key capture and USB hot-plug.
lumenkey_add_test(NAME input_unit_tests
  SOURCES
    unit/input/KeyCodesTest.cpp
    unit/input/KeyTextTest.cpp
    unit/input/KeyRepeaterTest.cpp
    unit/input/KeyboardMonitorTest.cpp
  LIBS Lumenkey::Kit Lumenkey::Platform
  LABELS unit threaded)

# The evdev reader against umockdev's fake keyboards.
if(UMOCKDEV_FOUND)
  lumenkey_add_test(NAME input_evdev_tests
    SOURCES integration/input/EvdevKeySourceTest.cpp
    LIBS Lumenkey::Kit Lumenkey::Platform PkgConfig::UMOCKDEV PkgConfig::XKB
    LABELS integration threaded
    UMOCKDEV
    ENV XKB_DEFAULT_RULES=evdev XKB_DEFAULT_MODEL=pc105 XKB_DEFAULT_LAYOUT=us XKB_DEFAULT_VARIANT= XKB_DEFAULT_OPTIONS=)
endif()

# The lit keyboard's key nodes beside another keyboard's, under umockdev.
if(UMOCKDEV_FOUND)
  lumenkey_add_test(NAME input_lit_keyboard_tests
    SOURCES integration/input/LitKeyboardInputTest.cpp
    LIBS lumenkey_umockdev_support Lumenkey::Kit Lumenkey::Platform PkgConfig::UDEV
    LABELS integration
    UMOCKDEV
    ENV XKB_DEFAULT_RULES=evdev XKB_DEFAULT_MODEL=pc105 XKB_DEFAULT_LAYOUT=us XKB_DEFAULT_VARIANT= XKB_DEFAULT_OPTIONS=)
endif()

# The X11 source against Xvfb, typed into with xdotool. Also run under
# ThreadSanitizer, which checks the locking of the X libraries when the server
# goes away.
lumenkey_add_test(NAME input_x11_tests
  SOURCES integration/input/X11KeySourceTest.cpp
  LIBS Lumenkey::Kit Lumenkey::Platform lumenkey_xvfb_support PkgConfig::X11
  LABELS integration x11 threaded)

# The USB watcher under umockdev, with the shared test bed.
if(UMOCKDEV_FOUND)
  lumenkey_add_test(NAME usb_watcher_tests
    SOURCES integration/input/USBWatcherTest.cpp
    LIBS lumenkey_umockdev_support Lumenkey::Kit Lumenkey::Platform
    LABELS integration
    UMOCKDEV)
endif()

# Key presses and the logind session: python3-dbusmock's logind on a private bus,
# keys typed on Xvfb, frames on the emulated keyboard.
if(LUMENKEY_SYSTEM_PYTHON)
  lumenkey_add_test(NAME input_session_tests
    SOURCES integration/input/SessionGateTest.cpp
    LIBS Lumenkey::Core Lumenkey::Kit Lumenkey::Emulator Lumenkey::Platform lumenkey_logind_support
         lumenkey_session_bus_support lumenkey_xvfb_support
    LABELS integration x11 threaded)
endif()
