# The lighting core without Qt: settings and their stores, the colour maths,
# backgrounds and effects, frame composition and the engine.
add_library(LumenkeyCore STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings/ModeTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/ModeTypes.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/EffectSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/EffectSettings.h
)
target_include_directories(LumenkeyCore PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(LumenkeyCore
  PUBLIC Lumenkey::Kit Lumenkey::Platform nlohmann_json::nlohmann_json
  PRIVATE lumenkey_warnings)
add_library(Lumenkey::Core ALIAS LumenkeyCore)
