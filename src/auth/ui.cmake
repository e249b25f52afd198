# The gates, the account screen and the vault screens.
set(UI_SOURCES
  AuthCheckScreen.cpp AuthCheckScreen.h
  AuthPage.cpp AuthPage.h
  ServerDialog.cpp ServerDialog.h
  SetupVaultPage.cpp SetupVaultPage.h
  RestoreCloudVaultPage.cpp RestoreCloudVaultPage.h
  UnlockVaultPage.cpp UnlockVaultPage.h
  VaultCheckScreen.cpp VaultCheckScreen.h
)
set(UI_QML
  AuthCheckScreen.qml
  AuthPage.qml
  ServerDialog.qml
  SetupVaultPage.qml
  RestoreCloudVaultPage.qml
  UnlockVaultPage.qml
  VaultCheckScreen.qml
)
