import QtQuick
import Orvelle
import QtQuick.Controls

// A screen's main button: full width, foreground-coloured with a background-coloured label; while busy
// it is disabled and shows a small progress indicator instead of its label.
Button {
    id: root
    property bool busy: false

    implicitHeight: 48
    width: parent ? parent.width : implicitWidth
    enabled: !busy
    focusPolicy: Qt.NoFocus

    contentItem: Item {
        Text {
            anchors.centerIn: parent
            visible: !root.busy
            text: root.text
            color: Theme.background
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        Spinner {
            objectName: "busyIndicator"
            anchors.centerIn: parent
            visible: root.busy
            size: 20
            lineWidth: 2
            color: Theme.background
        }
    }
    background: Rectangle {
        radius: 8
        color: root.enabled ? (root.down ? Qt.darker(Theme.foreground, 1.15) : Theme.foreground)
                            : Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.5)
    }
}
