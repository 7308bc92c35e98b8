# The report protocol, the bridge and the keyboard emulator.
lumenkey_add_test(NAME device_tests
  SOURCES
    unit/device/ReportProtocolTest.cpp
    unit/device/BridgeTest.cpp
  LIBS Lumenkey::Emulator Lumenkey::Kit Lumenkey::Platform
  LABELS unit)

# RazerDevice: its serial queue is a thread.
lumenkey_add_test(NAME razer_device_tests
  SOURCES unit/device/RazerDeviceTest.cpp
  LIBS Lumenkey::Emulator Lumenkey::Kit Lumenkey::Platform
  LABELS unit threaded)
