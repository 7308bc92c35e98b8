add_library(LumenkeyEmulator STATIC
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardEmulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardEmulator.h
  ${CMAKE_CURRENT_LIST_DIR}/PressProbe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PressProbe.h
)
target_include_directories(LumenkeyEmulator PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(LumenkeyEmulator PUBLIC Lumenkey::Kit PRIVATE lumenkey_warnings)
add_library(Lumenkey::Emulator ALIAS LumenkeyEmulator)
