# The report protocol, the bridge and the keyboard emulator.
lumenkey_add_test(NAME device_tests
  SOURCES
    unit/device/ReportProtocolTest.cpp
    unit/device/BridgeTest.cpp
    unit/device/KeyboardEmulatorTest.cpp
  LIBS Lumenkey::Emulator Lumenkey::Kit Lumenkey::Platform
  LABELS unit threaded)

# RazerDevice: its serial queue is a thread.
lumenkey_add_test(NAME razer_device_tests
  SOURCES unit/device/RazerDeviceTest.cpp
  LIBS Lumenkey::Emulator Lumenkey::Kit Lumenkey::Platform
  LABELS unit threaded)

# The real Linux path under umockdev: libudev, open, flock and the hidraw ioctls,
# answered on umockdev's own ioctl worker thread.
if(UMOCKDEV_FOUND)
  lumenkey_add_test(NAME hidraw_bridge_tests
    SOURCES
      integration/bridge/HidrawBridgeTest.cpp
      integration/bridge/UmockdevTestbedTest.cpp
    LIBS lumenkey_umockdev_support Lumenkey::Emulator Lumenkey::Kit Lumenkey::Platform
    LABELS integration threaded
    UMOCKDEV)
endif()
