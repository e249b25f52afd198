import QtQuick
import Orvelle
import QtQuick.Controls

// A screen's main button: full width, foreground-coloured with a background-coloured label; while busy
// it is disabled and shows a small progress indicator instead of its label. Tab reaches it (a click does
// not take the focus), and Space, Return or Enter press it.
Button {
    id: root
    property bool busy: false

    implicitHeight: 48
    width: parent ? parent.width : implicitWidth
    enabled: !busy
    focusPolicy: Qt.TabFocus
    Accessible.onPressAction: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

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
        FocusRing {
            anchors.margins: -3
            shown: root.visualFocus
            radius: parent.radius + 3
        }
    }
}
