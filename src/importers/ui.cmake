# Bringing an existing OpenSSH setup in: the ssh_config and known_hosts readers, the import into the
# vault (no QML), and the Hosts screen's import sheet.
set(UI_SOURCES
  HostPattern.cpp HostPattern.h
  SshConfig.cpp SshConfig.h
  KnownHostsFile.cpp KnownHostsFile.h
  SshImport.cpp SshImport.h
  ImportSshConfigSheet.cpp ImportSshConfigSheet.h
)
set(UI_QML
  ImportSshConfigSheet.qml
)
