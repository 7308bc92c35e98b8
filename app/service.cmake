# The session-bus side: the program's object and its name, the single-instance
# takeover, and the `lumenkeyctl` client. QtCore and QtDBus only: the headless
# mode serves the bus without any GUI library.
find_package(Qt6 6.2 REQUIRED COMPONENTS Core DBus)

# The running program answers introspection with the file that is installed.
set(LUMENKEY_BUS_XML_FILE ${PROJECT_SOURCE_DIR}/data/io.github.lumenkey.Lumenkey1.xml)
file(READ ${LUMENKEY_BUS_XML_FILE} LUMENKEY_BUS_XML)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LUMENKEY_BUS_XML_FILE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/service/BusIntrospectionXml.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/BusIntrospectionXml.h @ONLY)

set(LUMENKEY_SERVICE_DIR ${CMAKE_CURRENT_LIST_DIR}/service)
add_library(LumenkeyService STATIC
  ${LUMENKEY_SERVICE_DIR}/BusNames.h
  ${LUMENKEY_SERVICE_DIR}/BusTypes.cpp ${LUMENKEY_SERVICE_DIR}/BusTypes.h
  ${LUMENKEY_SERVICE_DIR}/DesktopNotification.cpp ${LUMENKEY_SERVICE_DIR}/DesktopNotification.h
  ${LUMENKEY_SERVICE_DIR}/InstanceTakeover.cpp ${LUMENKEY_SERVICE_DIR}/InstanceTakeover.h
  ${LUMENKEY_SERVICE_DIR}/LumenkeyBusObject.cpp ${LUMENKEY_SERVICE_DIR}/LumenkeyBusObject.h
  ${LUMENKEY_SERVICE_DIR}/SessionBusInstance.cpp ${LUMENKEY_SERVICE_DIR}/SessionBusInstance.h
)
set_target_properties(LumenkeyService PROPERTIES AUTOMOC ON)
target_include_directories(LumenkeyService
  PUBLIC ${PROJECT_SOURCE_DIR}
  PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(LumenkeyService
  PUBLIC Lumenkey::Core Lumenkey::Kit Lumenkey::Emulator Lumenkey::Platform Qt6::Core Qt6::DBus
  PRIVATE lumenkey_warnings)
add_library(Lumenkey::Service ALIAS LumenkeyService)

# lumenkeyctl: the command-line client.
add_executable(lumenkeyctl
  ${CMAKE_CURRENT_LIST_DIR}/client/lumenkeyctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client/CtlCommandLine.cpp ${CMAKE_CURRENT_LIST_DIR}/client/CtlCommandLine.h
  ${LUMENKEY_SERVICE_DIR}/BusTypes.cpp ${LUMENKEY_SERVICE_DIR}/BusTypes.h
)
target_include_directories(lumenkeyctl PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(lumenkeyctl PRIVATE Qt6::Core Qt6::DBus lumenkey_warnings)
