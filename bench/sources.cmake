# Google Benchmark programs. scripts/bench.sh builds them in Release and runs them.
if(TARGET LumenkeyCore)
  add_executable(lighting_bench ${CMAKE_CURRENT_LIST_DIR}/LightingBench.cpp)
  target_link_libraries(lighting_bench PRIVATE Lumenkey::Core benchmark::benchmark lumenkey_warnings)
  target_include_directories(lighting_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# Not a Google Benchmark: the single-threaded frame loop that
# scripts/measure-latency.sh runs beside the program to compare CPU per frame.
add_executable(bare_frame_loop ${CMAKE_CURRENT_LIST_DIR}/BareFrameLoop.cpp)
target_link_libraries(bare_frame_loop PRIVATE Lumenkey::Emulator lumenkey_warnings)
