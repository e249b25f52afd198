# What the host and key editors share: the editor sheet base with the key text handling, and the
# form pieces of both sheets.
set(UI_SOURCES
  EditorSheet.cpp EditorSheet.h
  KeyImport.cpp KeyImport.h
)
set(UI_QML
  PrivateKeyInput.qml
  SheetHeader.qml
  SheetTextField.qml
)
