import QtQuick
import Orvelle
import QtQuick.Controls

// One sheet of Sheets.open(): the page at 90 % of the window's height over a transparent backdrop.
// A tap outside closes it with no result.
Popup {
    id: root
    property var sheetId
    property url page
    property var args: ({})
    readonly property alias pageItem: loader.item

    objectName: "modalSheet"
    // The sheet takes the keyboard focus: Tab walks its controls and Escape closes it.
    focus: true
    modal: true
    dim: true
    x: 0
    y: parent ? parent.height * 0.1 : 0
    width: parent ? parent.width : 0
    height: parent ? parent.height * 0.9 : 0
    padding: 0
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    Overlay.modal: Rectangle { color: "transparent" }

    background: Rectangle {
        color: Theme.surface
        radius: 16
        // Square lower corners: only the top ones are rounded.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: Loader {
        id: loader
        Component.onCompleted: setSource(root.page, root.args)
    }

    onClosed: Sheets.dismiss(sheetId)
}
