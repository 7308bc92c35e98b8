# The report protocol, the bridge with its Linux hidraw backend, and RazerDevice.
target_sources(LumenkeyKit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ReportProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportProtocol.h
  ${CMAKE_CURRENT_LIST_DIR}/Bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RazerDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RazerDevice.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/HidrawBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/HidrawBackend.h
)
