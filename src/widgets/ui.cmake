# Shared controls: the navigation rail, the sync status bubble and the pieces every screen uses.
set(UI_SOURCES
  AppNavigation.cpp AppNavigation.h
  SyncStatusBubble.cpp SyncStatusBubble.h
)
set(UI_QML
  AppNavigation.qml
  ButtonArea.qml
  CenteredColumn.qml
  ConfirmDialog.qml
  ErrorBox.qml
  FocusRing.qml
  Icon.qml
  LoadingScreen.qml
  MainButton.qml
  ModalSheet.qml
  NoticeBar.qml
  PasswordField.qml
  PlaceholderTab.qml
  PopupMenu.qml
  SheetComboBox.qml
  SheetComboOption.qml
  Spinner.qml
  ProgressDialog.qml
  StrengthBar.qml
  SyncStatusBubble.qml
)
