import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Orvelle

// The Keys tab. It draws KeysPageController's state and forwards input to it.
Rectangle {
    id: root
    // The tab's title argument from the navigation frame; the screen has its own title.
    property string title
    readonly property alias controller: controller

    objectName: "keysPage"
    color: Theme.background

    KeysPageController {
        id: controller
        onExportFileRequested: fileName => {
            exportDialog.selectedFile = UserFolders.home + "/" + fileName;
            exportDialog.open();
        }
    }

    FileDialog {
        id: exportDialog
        objectName: "exportPublicKeyDialog"
        title: "Export Public Key"
        fileMode: FileDialog.SaveFile
        acceptLabel: "Save"
        currentFolder: UserFolders.home
        defaultSuffix: "pub"
        onAccepted: controller.writePublicKeyFile(selectedFile)
    }

    Item {
        id: header
        x: 24
        y: 24
        width: parent.width - 48
        height: 40
        Text {
            objectName: "keysTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: "Keys"
            color: Theme.foreground
            font.pixelSize: 28
            font.weight: Font.Bold
        }
        // The sync status bubble goes here.
        Item {
            objectName: "syncBubbleSlot"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            SyncStatusBubble {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    Item {
        anchors.top: header.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        width: parent.width

        Column {
            objectName: "keysEmptyState"
            visible: controller.keys.length === 0
            anchors.centerIn: parent
            spacing: 16
            HostsGlyph {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "key_off"
                size: 64
                color: Theme.hint
            }
            Text {
                objectName: "keysEmptyText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "No SSH keys yet"
                color: Theme.secondary
                font.pixelSize: 16
            }
        }

        ListView {
            id: list
            objectName: "keyList"
            visible: controller.keys.length > 0
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            bottomMargin: 96
            spacing: 10
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: controller.keys
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                objectName: "keyTile_" + modelData.id
                width: list.width
                height: 72
                radius: 12
                color: Theme.surface
                Rectangle {
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: 44
                    height: 44
                    radius: 10
                    color: Qt.rgba(1, 1, 1, 0.08)
                    HostsGlyph { anchors.centerIn: parent; name: "key"; size: 24 }
                }
                Column {
                    x: 72
                    width: parent.width - x - 104
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        objectName: "keyTileTitle"
                        width: parent.width
                        elide: Text.ElideRight
                        text: modelData.title
                        color: Theme.foreground
                        font.pixelSize: 16
                        font.weight: Font.Bold
                    }
                    Text {
                        objectName: "keyTileType"
                        text: modelData.keyType
                        color: Theme.secondary
                        font.pixelSize: 13
                    }
                }
                ButtonArea {
                    id: keyMoreButton
                    objectName: "keyMoreButton"
                    anchors.right: deleteButton.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    text: "Public key options"
                    Accessible.description: modelData.title
                    onActivated: keyMenu.popup(keyMoreButton, 0, keyMoreButton.height)
                    HostsGlyph { anchors.centerIn: parent; name: "more_vert"; size: 22; color: Theme.secondary }
                }
                PopupMenu {
                    id: keyMenu
                    objectName: "keyMenu"
                    minimumWidth: 220
                    MenuItem {
                        id: copyItem
                        objectName: "copyPublicKeyItem"
                        text: "Copy public key"
                        onTriggered: controller.copyPublicKey(modelData.id)
                        contentItem: Row {
                            spacing: 10
                            HostsGlyph { name: "content_copy"; size: 18; anchors.verticalCenter: parent.verticalCenter }
                            Text { text: copyItem.text; color: Theme.foreground; font.pixelSize: 14; anchors.verticalCenter: parent.verticalCenter }
                        }
                    }
                    MenuItem {
                        id: exportItem
                        objectName: "exportPublicKeyItem"
                        text: "Export public key\u2026"
                        onTriggered: controller.exportPublicKey(modelData.id)
                        contentItem: Row {
                            spacing: 10
                            HostsGlyph { name: "download"; size: 18; anchors.verticalCenter: parent.verticalCenter }
                            Text { text: exportItem.text; color: Theme.foreground; font.pixelSize: 14; anchors.verticalCenter: parent.verticalCenter }
                        }
                    }
                }
                ButtonArea {
                    id: deleteButton
                    objectName: "deleteKeyButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    text: "Delete key"
                    Accessible.description: modelData.title
                    onActivated: controller.deleteKey(modelData.id)
                    HostsGlyph { anchors.centerIn: parent; name: "delete"; size: 22; color: Theme.red }
                }
            }
        }
    }

    RoundButton {
        id: addButton
        objectName: "addKeyButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        width: 56
        height: 56
        focusPolicy: Qt.TabFocus
        Accessible.onPressAction: clicked()
        Accessible.name: "Add key"
        onClicked: controller.addKey()
        contentItem: Item {
            HostsGlyph { anchors.centerIn: parent; name: "add"; size: 26; color: Theme.background }
        }
        background: Rectangle {
            radius: width / 2
            color: addButton.down ? Qt.darker(Theme.foreground, 1.15) : Theme.foreground
            FocusRing { anchors.margins: -3; radius: width / 2; shown: addButton.visualFocus }
        }
    }
}
