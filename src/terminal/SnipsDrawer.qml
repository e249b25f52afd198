import QtQuick
import QtQuick.Controls.Basic

// The snippet drawer of the terminal screen. Tapping a snip emits insertRequested with its command and
// closes the drawer.
Drawer {
    id: drawer
    signal insertRequested(string command)

    objectName: "snipsDrawer"
    edge: Qt.LeftEdge
}
