import QtQuick
import Orvelle

// One notice at the bottom of the window: the text on its colour (red failure, green success).
Rectangle {
    id: root
    property alias text: label.text

    objectName: "noticeBar"
    implicitHeight: label.implicitHeight + 28
    width: parent ? parent.width : 300

    Text {
        id: label
        objectName: "noticeText"
        x: 16
        width: parent.width - 32
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.foreground
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
}
