list(APPEND UI_SOURCES SnipsDrawer.cpp SnipsDrawer.h)
list(APPEND UI_QML SnipsDrawer.qml)
