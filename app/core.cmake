# The lighting core without Qt: settings and their stores, the colour maths,
# backgrounds and effects, frame composition and the engine.
add_library(LumenkeyCore STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings/ModeTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/ModeTypes.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/EffectSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/EffectSettings.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/MemoryDefaultsStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/MemoryDefaultsStore.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/JsonFileDefaultsStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/JsonFileDefaultsStore.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/SettingsFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/SettingsFile.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/SettingsText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/SettingsText.h
  ${CMAKE_CURRENT_LIST_DIR}/lighting/Frame.h
  ${CMAKE_CURRENT_LIST_DIR}/lighting/KeyEvent.h
  ${CMAKE_CURRENT_LIST_DIR}/lighting/KeyEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lighting/ColorMath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lighting/ColorMath.h
  ${CMAKE_CURRENT_LIST_DIR}/lighting/LightingSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lighting/LightingSettings.h
  ${CMAKE_CURRENT_LIST_DIR}/lighting/Backgrounds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lighting/Backgrounds.h
  ${CMAKE_CURRENT_LIST_DIR}/lighting/Effects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lighting/Effects.h
  ${CMAKE_CURRENT_LIST_DIR}/lighting/Composer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lighting/Composer.h
  ${CMAKE_CURRENT_LIST_DIR}/engine/EffectEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine/EffectEngine.h
  ${CMAKE_CURRENT_LIST_DIR}/engine/ResumeDetector.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/SettingsFileCopy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/SettingsFileCopy.h
  # What the menu, the bus service and the client share, without Qt: the
  # lighting actions, and every setting with its preferences range.
  ${CMAKE_CURRENT_LIST_DIR}/service/LightingActions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service/LightingActions.h
  ${CMAKE_CURRENT_LIST_DIR}/service/SettingsCatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service/SettingsCatalog.h
  ${CMAKE_CURRENT_LIST_DIR}/ui/PreferencesRows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/PreferencesRows.h
)
target_include_directories(LumenkeyCore PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(LumenkeyCore
  PUBLIC Lumenkey::Kit Lumenkey::Platform nlohmann_json::nlohmann_json
  PRIVATE lumenkey_warnings)
add_library(Lumenkey::Core ALIAS LumenkeyCore)
