# The profile screen and the device sessions sheet.
set(UI_SOURCES
  ProfilePage.cpp ProfilePage.h
  Session.cpp Session.h
  SessionsSheet.cpp SessionsSheet.h
)
set(UI_QML
  ProfileIcon.qml
  ProfilePage.qml
  SessionsSheet.qml
)
