target_sources(LumenkeyPlatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ManualClock.h
)
