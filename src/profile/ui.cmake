# The profile screen, the device sessions sheet and the master password change sheet.
set(UI_SOURCES
  ChangePasswordSheet.cpp ChangePasswordSheet.h
  ProfilePage.cpp ProfilePage.h
  Session.cpp Session.h
  SessionsSheet.cpp SessionsSheet.h
)
set(UI_QML
  ChangePasswordSheet.qml
  ProfileIcon.qml
  ProfilePage.qml
  SessionsSheet.qml
)
