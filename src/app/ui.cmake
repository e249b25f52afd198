# The app shell: root, navigator, theme, notices, dialogs, sheets, the inactivity lock.
set(UI_SOURCES
  Dialogs.cpp Dialogs.h
  LockSettings.cpp LockSettings.h
  MainApp.cpp MainApp.h
  Navigator.cpp Navigator.h
  Notices.cpp Notices.h
  PageController.cpp PageController.h
  Routes.h
  SessionManager.cpp SessionManager.h
  SheetController.cpp SheetController.h
  SystemLockWatcher.cpp SystemLockWatcher.h
  Sheets.cpp Sheets.h
  Theme.cpp Theme.h
  UserFolders.cpp UserFolders.h
  WindowWipe.cpp WindowWipe.h
)
set(UI_QML
  MainApp.qml
)
