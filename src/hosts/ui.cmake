# The hosts screen and the host editor, with the icons of the hosts and keys screens.
set(UI_SOURCES
  AddHostSheet.cpp AddHostSheet.h
  HostsPage.cpp HostsPage.h
  PortForwardList.cpp PortForwardList.h
)
set(UI_QML
  AddHostSheet.qml
  HostsGlyph.qml
  HostsPage.qml
  PortForwardSection.qml
  SshKeyPicker.qml
  TrustedHostKey.qml
)
