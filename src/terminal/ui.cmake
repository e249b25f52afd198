# The terminal screen: the page, the terminal view and the on-screen key row.
set(UI_SOURCES
  ForwardStatusText.cpp ForwardStatusText.h
  ResumeWatcher.cpp ResumeWatcher.h
  InstallKeyPicker.cpp InstallKeyPicker.h
  TerminalFind.cpp TerminalFind.h
  TerminalGlyphs.cpp TerminalGlyphs.h
  TerminalInput.cpp TerminalInput.h
  TerminalKeys.cpp TerminalKeys.h
  TerminalLogicalLine.cpp TerminalLogicalLine.h
  TerminalPage.cpp TerminalPage.h
  TerminalSessions.cpp TerminalSessions.h
  TerminalTab.cpp TerminalTab.h
  TerminalSearch.cpp TerminalSearch.h
  TerminalSettings.cpp TerminalSettings.h
  TerminalUrls.cpp TerminalUrls.h
  TerminalView.cpp TerminalView.h
  TerminalViewInput.cpp TerminalViewLinks.cpp TerminalViewPaint.cpp TerminalViewSelection.cpp
  TerminalViewOverlay.cpp TerminalViewOverlay.h
  VaultSshStores.cpp VaultSshStores.h
)
set(UI_QML
  HostPicker.qml
  InstallKeyPicker.qml
  TerminalPage.qml
  TerminalFindBar.qml
  TerminalIcon.qml
  VirtualKeyboard.qml
)
# The snippet drawer inside the terminal screen.
include(${CMAKE_CURRENT_LIST_DIR}/drawer-ui.cmake)
