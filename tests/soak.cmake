# The soak run's driver (not a test: scripts/soak.sh runs it for as long as asked).
if(TARGET LumenkeyCore)
  add_executable(lumenkey_soak soak/soak_driver.cpp)
  target_include_directories(lumenkey_soak PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(lumenkey_soak PRIVATE Lumenkey::Core Lumenkey::Emulator lumenkey_warnings)
endif()
