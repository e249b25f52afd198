# The keys screen and the key editor.
set(UI_SOURCES
  AddKeySheet.cpp AddKeySheet.h
  KeysPage.cpp KeysPage.h
  PublicKeyOfRecord.cpp PublicKeyOfRecord.h
)
set(UI_QML
  AddKeySheet.qml
  KeysPage.qml
)
