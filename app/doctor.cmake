# The permission doctor: probes that look at the machine, and the pure judgement
# of what they found.
add_library(LumenkeyDoctor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/doctor/Doctor.cpp ${CMAKE_CURRENT_LIST_DIR}/doctor/Doctor.h
  ${CMAKE_CURRENT_LIST_DIR}/doctor/DoctorProbe.cpp ${CMAKE_CURRENT_LIST_DIR}/doctor/DoctorProbe.h
)
target_include_directories(LumenkeyDoctor PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(LumenkeyDoctor
  PUBLIC Lumenkey::Core Lumenkey::Kit
  PRIVATE lumenkey_warnings nlohmann_json::nlohmann_json PkgConfig::UDEV)
# The doctor offers the source tree's copy of the udev rule when nothing is installed.
target_compile_definitions(LumenkeyDoctor PRIVATE LUMENKEY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_library(Lumenkey::Doctor ALIAS LumenkeyDoctor)
