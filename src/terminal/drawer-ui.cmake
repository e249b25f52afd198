list(APPEND UI_QML SnipsDrawer.qml)
