# Key capture (evdev and X11 sources, key code translation) and the USB watcher.
target_sources(LumenkeyKit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KeyCodes.cpp ${CMAKE_CURRENT_LIST_DIR}/KeyCodes.h
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardMonitor.cpp ${CMAKE_CURRENT_LIST_DIR}/KeyboardMonitor.h
  ${CMAKE_CURRENT_LIST_DIR}/USBWatcher.cpp ${CMAKE_CURRENT_LIST_DIR}/USBWatcher.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/EvdevKeySource.cpp ${CMAKE_CURRENT_LIST_DIR}/linux/EvdevKeySource.h
  ${CMAKE_CURRENT_LIST_DIR}/SessionGate.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/LogindSession.cpp ${CMAKE_CURRENT_LIST_DIR}/linux/LogindSession.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/SdBusHandles.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/KeyboardEventNodes.cpp ${CMAKE_CURRENT_LIST_DIR}/linux/KeyboardEventNodes.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/X11KeySource.cpp ${CMAKE_CURRENT_LIST_DIR}/linux/X11KeySource.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/XkbKeyText.cpp ${CMAKE_CURRENT_LIST_DIR}/linux/XkbKeyText.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/KeyRepeater.cpp ${CMAKE_CURRENT_LIST_DIR}/linux/KeyRepeater.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/SharedKeyLayout.cpp ${CMAKE_CURRENT_LIST_DIR}/linux/SharedKeyLayout.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/UdevHandles.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/XDisplay.cpp ${CMAKE_CURRENT_LIST_DIR}/linux/XDisplay.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/XEmbedTray.cpp ${CMAKE_CURRENT_LIST_DIR}/linux/XEmbedTray.h
)
