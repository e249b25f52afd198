# The gates and the vault screens.
set(UI_SOURCES
  SetupVaultPage.cpp SetupVaultPage.h
  UnlockVaultPage.cpp UnlockVaultPage.h
  VaultCheckScreen.cpp VaultCheckScreen.h
)
set(UI_QML
  SetupVaultPage.qml
  UnlockVaultPage.qml
  VaultCheckScreen.qml
)
