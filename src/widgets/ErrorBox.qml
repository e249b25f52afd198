import QtQuick
import Orvelle

// A red-bordered, red-tinted box with an error icon and the message in red.
Rectangle {
    id: root
    property string text

    objectName: "errorBox"
    implicitHeight: Math.max(icon.height, message.y - 12 + message.implicitHeight) + 24
    radius: 8
    color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.1)
    border.color: Theme.red
    border.width: 1

    Icon {
        id: icon
        x: 12
        y: 12 + Math.max(0, (message.firstLineHeight - height) / 2)
        name: "error_outline"
        color: Theme.red
        size: 20
    }
    Text {
        id: message
        readonly property real firstLineHeight: fontMetrics.height
        objectName: "errorText"
        x: icon.x + icon.width + 8
        y: 12 + Math.max(0, (icon.height - firstLineHeight) / 2)
        width: root.width - x - 12
        text: root.text
        color: Theme.red
        font.pixelSize: 14
        wrapMode: Text.Wrap
        FontMetrics { id: fontMetrics; font: message.font }
    }
}
