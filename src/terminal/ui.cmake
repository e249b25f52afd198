# The terminal screen: the page, the terminal view and the on-screen key row.
set(UI_SOURCES
  TerminalInput.cpp TerminalInput.h
  TerminalKeys.cpp TerminalKeys.h
  TerminalLogicalLine.cpp TerminalLogicalLine.h
  TerminalPage.cpp TerminalPage.h
  TerminalSearch.cpp TerminalSearch.h
  TerminalUrls.cpp TerminalUrls.h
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
