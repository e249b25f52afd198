# The terminal screen: the page, the terminal view and the on-screen key row.
set(UI_SOURCES
  TerminalGlyphs.cpp TerminalGlyphs.h
  TerminalInput.cpp TerminalInput.h
  TerminalKeys.cpp TerminalKeys.h
  TerminalPage.cpp TerminalPage.h
  TerminalSettings.cpp TerminalSettings.h
  TerminalView.cpp TerminalView.h
  TerminalViewInput.cpp TerminalViewPaint.cpp TerminalViewSelection.cpp
  VaultSshStores.cpp VaultSshStores.h
)
set(UI_QML
  TerminalPage.qml
  TerminalIcon.qml
  VirtualKeyboard.qml
)
# The snippet drawer inside the terminal screen.
include(${CMAKE_CURRENT_LIST_DIR}/drawer-ui.cmake)
