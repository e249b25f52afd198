import QtQuick
import QtQuick.Controls
import Orvelle

// The top of an editor sheet: the drag handle, the title and the close button (X), which closes the
// sheet without a result.
Item {
    id: root
    property string title
    signal closeClicked()

    width: parent ? parent.width : 300
    height: 72

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 10
        width: 40
        height: 4
        radius: 2
        color: Theme.hint
    }
    Text {
        objectName: "sheetTitle"
        anchors.left: parent.left
        anchors.verticalCenter: closeButton.verticalCenter
        text: root.title
        color: Theme.foreground
        font.pixelSize: 22
        font.weight: Font.Bold
    }
    ButtonArea {
        id: closeButton
        objectName: "closeSheetButton"
        anchors.right: parent.right
        y: 26
        width: 40
        height: 40
        text: "Close"
        onActivated: root.closeClicked()
        HostsGlyph { anchors.centerIn: parent; name: "close"; size: 22; color: Theme.foreground }
    }
}
