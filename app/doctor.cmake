# The permission doctor: pure judgement of what the probes found.
add_library(LumenkeyDoctor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/doctor/Doctor.cpp ${CMAKE_CURRENT_LIST_DIR}/doctor/Doctor.h
)
target_include_directories(LumenkeyDoctor PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(LumenkeyDoctor PRIVATE lumenkey_warnings)
add_library(Lumenkey::Doctor ALIAS LumenkeyDoctor)
