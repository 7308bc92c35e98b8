lumenkey_add_test(NAME platform_tests
  SOURCES
    unit/platform/ChangeNotifierTest.cpp
    unit/platform/FlappingLogTest.cpp
    unit/platform/JobThreadTest.cpp
    unit/platform/PollEventLoopTest.cpp
    unit/platform/QueuedObserverTest.cpp
    unit/platform/QuitSignalsTest.cpp
    unit/platform/SerialQueueTest.cpp
    unit/platform/WakeSignalTest.cpp
    unit/lowlevel/KeyPositionMapTest.cpp
  LIBS Lumenkey::Kit Lumenkey::Platform
  LABELS unit threaded)
