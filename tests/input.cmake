# Key capture and USB hot-plug.
lumenkey_add_test(NAME input_unit_tests
  SOURCES
    unit/input/KeyCodesTest.cpp
    unit/input/KeyTextTest.cpp
    unit/input/KeyboardMonitorTest.cpp
  LIBS Lumenkey::Kit Lumenkey::Platform
  LABELS unit threaded)
