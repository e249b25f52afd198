# The app shell: root, navigator, theme, notices, dialogs, sheets.
set(UI_SOURCES
  Dialogs.cpp Dialogs.h
  MainApp.cpp MainApp.h
  Navigator.cpp Navigator.h
  Notices.cpp Notices.h
  PageController.cpp PageController.h
  Routes.h
  Sheets.cpp Sheets.h
  Theme.cpp Theme.h
  WindowWipe.cpp WindowWipe.h
)
set(UI_QML
  MainApp.qml
)
