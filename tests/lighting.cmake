# The lighting core: colour maths, backgrounds, effects, settings and the engine.
# The core needs no Qt, so it is tested in every build that has it.
lumenkey_add_test(NAME lighting_tests
  SOURCES
    unit/lighting/FrameCells.h
    unit/lighting/ColorMathTest.cpp
    unit/lighting/BackgroundsTest.cpp
    unit/lighting/EffectsTest.cpp
    unit/lighting/ComposerTest.cpp
    unit/lighting/SendLevelTest.cpp
    unit/lighting/LightingSettingsCacheTest.cpp
    unit/lighting/SpectrumBarsTest.cpp
    unit/lighting/KeyColorLayerTest.cpp
    unit/lighting/SpectrumFrameTest.cpp
  LIBS Lumenkey::Core
  LABELS unit)

# The music's band levels from synthetic signals.
lumenkey_add_test(NAME audio_tests
  SOURCES unit/audio/SpectrumAnalyzerTest.cpp
  LIBS Lumenkey::Audio
  LABELS unit)

# The capture of what the desktop plays, against a private sound server.
lumenkey_add_test(NAME audio_capture_tests
  SOURCES integration/audio/PipeWireCaptureTest.cpp
  LIBS Lumenkey::AudioPipeWire Lumenkey::Lighting lumenkey_pipewire_support
  LABELS integration threaded)

lumenkey_add_test(NAME settings_tests
  SOURCES
    unit/settings/EffectSettingsTest.cpp
    unit/settings/JsonFileDefaultsStoreTest.cpp
    unit/settings/MirroredDefaultsStoreTest.cpp
    unit/settings/SettingsFileTest.cpp
    unit/settings/SettingsTableTest.cpp
  LIBS Lumenkey::Core
  LABELS unit threaded)
target_compile_definitions(settings_tests PRIVATE
  LUMENKEY_MANUAL_PAGE="${PROJECT_SOURCE_DIR}/docs/man/lumenkey.1.scd")

# The key names, requests to colour keys and the live colours of bus callers.
lumenkey_add_test(NAME key_color_tests
  SOURCES
    unit/lowlevel/KeyNamesTest.cpp
    unit/engine/KeyColorRequestTest.cpp
    unit/engine/LiveColorsTest.cpp
  LIBS Lumenkey::Core
  LABELS unit threaded)

# The engine against the keyboard emulator through the real RazerDevice.
lumenkey_add_test(NAME engine_tests
  SOURCES unit/engine/EffectEngineTest.cpp unit/engine/FrameScheduleTest.cpp unit/engine/MusicBarsTest.cpp
  LIBS Lumenkey::Core Lumenkey::Emulator
  LABELS unit threaded)
