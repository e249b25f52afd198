import QtQuick
import QtQuick.Controls
import Orvelle

// The key picker of the host editor: one entry per stored key, then "Add new SSH key". Choosing closes
// the sheet with {keyId} or {addNew: true}.
Item {
    id: root
    property var keys: []
    property string selectedKeyId
    property bool addNewKeyMode: false

    objectName: "sshKeyPicker"

    component Entry: Rectangle {
        id: entry
        property string glyph
        property string title
        property string subtitle
        property bool current
        signal chosen()

        width: parent ? parent.width : 300
        height: subtitle !== "" ? 60 : 52
        radius: 8
        color: current ? Qt.rgba(1, 1, 1, 0.1) : (area.containsMouse ? Qt.rgba(1, 1, 1, 0.05) : "transparent")
        HostsGlyph { x: 14; anchors.verticalCenter: parent.verticalCenter; name: entry.glyph; size: 22 }
        Column {
            x: 50
            anchors.verticalCenter: parent.verticalCenter
            Text { text: entry.title; color: Theme.foreground; font.pixelSize: 15 }
            Text { visible: entry.subtitle !== ""; text: entry.subtitle; color: Theme.secondary; font.pixelSize: 12 }
        }
        HostsGlyph {
            visible: entry.current
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "check"
            size: 20
        }
        ButtonArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            text: entry.title
            Accessible.description: entry.subtitle
            Accessible.checkable: true
            Accessible.checked: entry.current
            onActivated: entry.chosen()
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.height + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            x: 24
            width: parent.width - 48
            spacing: 6
            SheetHeader {
                title: "Select SSH Key"
                onCloseClicked: Sheets.close()
            }
            Repeater {
                model: root.keys
                Entry {
                    objectName: "pickerKey_" + modelData.id
                    glyph: "key"
                    title: modelData.title
                    subtitle: modelData.keyType
                    current: !root.addNewKeyMode && modelData.id === root.selectedKeyId
                    onChosen: Sheets.close({ keyId: modelData.id })
                }
            }
            Entry {
                objectName: "pickerAddNewKey"
                glyph: "add"
                title: "Add new SSH key"
                current: root.addNewKeyMode
                onChosen: Sheets.close({ addNew: true })
            }
        }
    }
}
