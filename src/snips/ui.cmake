# The snips screen and the snip editor, and what they share with the terminal's snip drawer.
set(UI_SOURCES
  AddSnipSheet.cpp AddSnipSheet.h
  CopiedMark.cpp CopiedMark.h
  SnipForm.cpp SnipForm.h
  SnipStore.cpp SnipStore.h
  SnipsPage.cpp SnipsPage.h
)
set(UI_QML
  AddSnipSheet.qml
  SnipFormFields.qml
  SnipIcon.qml
  SnipSheet.qml
  SnipsPage.qml
)
