# The hosts screen and the host editor, with the pieces the key editor shares: the key text handling,
# the editor sheet base, the form fields and the icons of both screens.
set(UI_SOURCES
  AddHostSheet.cpp AddHostSheet.h
  EditorSheet.cpp EditorSheet.h
  HostsPage.cpp HostsPage.h
  KeyImport.cpp KeyImport.h
)
set(UI_QML
  AddHostSheet.qml
  HostsGlyph.qml
  HostsPage.qml
  PrivateKeyInput.qml
  SheetHeader.qml
  SheetTextField.qml
  SshKeyPicker.qml
  TrustedHostKey.qml
)
