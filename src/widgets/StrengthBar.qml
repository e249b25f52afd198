import QtQuick
import Orvelle

// A thin bar filled to `score` (0..1) in `color` over a faint track, with `label` beside it.
Item {
    id: root
    property real score: 0
    property color color: Theme.red
    property string label

    objectName: "strengthBar"
    implicitHeight: labelText.implicitHeight
    width: parent ? parent.width : 300

    Rectangle {
        id: track
        anchors.left: parent.left
        anchors.right: labelText.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        height: 4
        radius: 2
        color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.1)
        Rectangle {
            objectName: "strengthFill"
            height: parent.height
            width: parent.width * Math.max(0, Math.min(1, root.score))
            radius: 2
            color: root.color
        }
    }
    Text {
        id: labelText
        objectName: "strengthLabel"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 56
        horizontalAlignment: Text.AlignRight
        text: root.label
        color: root.color
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }
}
