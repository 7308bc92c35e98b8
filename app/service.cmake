# The session-bus side: the program's object and its name, the single-instance
# takeover (on sd-bus, driven by the main queue: no Qt, so the headless mode
# serves the bus without any Qt library), and the `lumenkeyctl` client (QtDBus).
set(LUMENKEY_SERVICE_DIR ${CMAKE_CURRENT_LIST_DIR}/service)
add_library(LumenkeyService STATIC
  ${LUMENKEY_SERVICE_DIR}/BusConnection.cpp ${LUMENKEY_SERVICE_DIR}/BusConnection.h
  ${LUMENKEY_SERVICE_DIR}/BusNames.h
  ${LUMENKEY_SERVICE_DIR}/DesktopNotification.cpp ${LUMENKEY_SERVICE_DIR}/DesktopNotification.h
  ${LUMENKEY_SERVICE_DIR}/InstanceTakeover.cpp ${LUMENKEY_SERVICE_DIR}/InstanceTakeover.h
  ${LUMENKEY_SERVICE_DIR}/LumenkeyBusObject.cpp ${LUMENKEY_SERVICE_DIR}/LumenkeyBusObject.h
  ${LUMENKEY_SERVICE_DIR}/SessionBusInstance.cpp ${LUMENKEY_SERVICE_DIR}/SessionBusInstance.h
)
target_include_directories(LumenkeyService PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(LumenkeyService
  PUBLIC Lumenkey::Core Lumenkey::Kit Lumenkey::Emulator Lumenkey::Platform PkgConfig::SYSTEMD
  PRIVATE lumenkey_warnings)
add_library(Lumenkey::Service ALIAS LumenkeyService)

# lumenkeyctl: the command-line client, a short-lived process on QtDBus.
find_package(Qt6 6.2 REQUIRED COMPONENTS Core DBus)
add_executable(lumenkeyctl
  ${CMAKE_CURRENT_LIST_DIR}/client/lumenkeyctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client/CtlCommandLine.cpp ${CMAKE_CURRENT_LIST_DIR}/client/CtlCommandLine.h
  ${CMAKE_CURRENT_LIST_DIR}/client/BusTypes.cpp ${CMAKE_CURRENT_LIST_DIR}/client/BusTypes.h
)
target_include_directories(lumenkeyctl PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(lumenkeyctl PRIVATE Qt6::Core Qt6::DBus lumenkey_warnings)
