import QtQuick
import QtQuick.Controls
import Orvelle

// The Hosts tab. It draws HostsPageController's state and forwards input to it.
Rectangle {
    id: root
    // The tab's title argument from the navigation frame; the screen has its own title.
    property string title
    readonly property alias controller: controller

    objectName: "hostsPage"
    color: Theme.background

    HostsPageController { id: controller }

    Item {
        id: header
        x: 24
        y: 24
        width: parent.width - 48
        height: 40
        Text {
            objectName: "hostsTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: "Hosts"
            color: Theme.foreground
            font.pixelSize: 28
            font.weight: Font.Bold
        }
        // Back to the sessions that run behind this screen.
        Button {
            id: sessionsButton
            objectName: "sessionsButton"
            // Left of the bubble, which may grow out of its slot to the left.
            x: bubbleSlot.x + Math.min(0, bubble.x) - width - 12
            anchors.verticalCenter: parent.verticalCenter
            visible: controller.sessionCount > 0
            focusPolicy: Qt.NoFocus
            text: "Sessions (" + controller.sessionCount + ")"
            onClicked: controller.showSessions()
            contentItem: Text {
                text: sessionsButton.text
                color: Theme.background
                font.pixelSize: 14
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitHeight: 36
                radius: 18
                color: sessionsButton.down || sessionsButton.hovered ? Qt.lighter(Theme.green, 1.15) : Theme.green
            }
            leftPadding: 16
            rightPadding: 16
        }
        // The sync status bubble goes here.
        Item {
            id: bubbleSlot
            objectName: "syncBubbleSlot"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            SyncStatusBubble {
                id: bubble
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    ListView {
        id: chips
        objectName: "labelChips"
        anchors.top: header.bottom
        anchors.topMargin: 16
        x: 24
        width: parent.width - 48
        height: 40
        orientation: ListView.Horizontal
        spacing: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: controller.labels
        delegate: Rectangle {
            id: chip
            readonly property bool selected: modelData === controller.selectedLabel
            objectName: "labelChip_" + modelData
            height: 36
            y: (chips.height - height) / 2
            width: chipText.implicitWidth + 32
            radius: 18
            color: selected ? Theme.foreground : Qt.rgba(1, 1, 1, 0.06)
            border.width: selected ? 0 : 1
            border.color: Qt.rgba(1, 1, 1, 0.3)
            Behavior on color { ColorAnimation { duration: 200 } }
            Text {
                id: chipText
                anchors.centerIn: parent
                text: modelData
                color: chip.selected ? Theme.background : Theme.foreground
                font.pixelSize: 14
                font.weight: chip.selected ? Font.DemiBold : Font.Normal
                Behavior on color { ColorAnimation { duration: 200 } }
            }
            ButtonArea {
                anchors.fill: parent
                focusRadius: chip.radius
                text: modelData
                Accessible.checkable: true
                Accessible.checked: chip.selected
                onActivated: controller.selectLabel(modelData)
            }
        }
    }

    Item {
        id: body
        anchors.top: chips.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        width: parent.width

        Column {
            objectName: "hostsEmptyState"
            visible: controller.filteredHosts.length === 0
            anchors.centerIn: parent
            spacing: 16
            HostsGlyph {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "dns"
                size: 64
                color: Theme.hint
            }
            Text {
                objectName: "hostsEmptyText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "No hosts added yet"
                color: Theme.secondary
                font.pixelSize: 16
            }
        }

        ListView {
            id: list
            objectName: "hostList"
            visible: controller.filteredHosts.length > 0
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            bottomMargin: 96
            spacing: 10
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: controller.filteredHosts
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: tile
                objectName: "hostTile_" + modelData.id
                width: list.width
                height: 72
                radius: 12
                color: tileArea.pressed ? Qt.lighter(Theme.surface, 1.2) : Theme.surface

                ButtonArea {
                    id: tileArea
                    anchors.fill: parent
                    focusRadius: tile.radius
                    text: modelData.name
                    Accessible.description: modelData.address
                    onActivated: controller.openHost(modelData.index)
                }
                Rectangle {
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: 44
                    height: 44
                    radius: 10
                    color: Qt.rgba(1, 1, 1, 0.08)
                    HostsGlyph { anchors.centerIn: parent; name: "dns"; size: 24 }
                }
                Column {
                    x: 72
                    width: parent.width - x - 56
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        objectName: "hostTileName"
                        width: parent.width
                        elide: Text.ElideRight
                        text: modelData.name
                        color: Theme.foreground
                        font.pixelSize: 16
                        font.weight: Font.Bold
                    }
                    Text {
                        objectName: "hostTileAddress"
                        width: parent.width
                        elide: Text.ElideRight
                        text: modelData.address
                        color: Theme.secondary
                        font.pixelSize: 13
                    }
                }
                ButtonArea {
                    id: moreButton
                    objectName: "hostMoreButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    text: "More options"
                    Accessible.description: modelData.name
                    onActivated: menu.popup(moreButton, 0, moreButton.height)
                    HostsGlyph { anchors.centerIn: parent; name: "more_vert"; size: 22; color: Theme.secondary }
                }
                PopupMenu {
                    id: menu
                    objectName: "hostMenu"
                    MenuItem {
                        id: editItem
                        objectName: "editHostItem"
                        text: "Edit"
                        onTriggered: controller.editHost(modelData.index)
                        contentItem: Row {
                            spacing: 10
                            HostsGlyph { name: "edit"; size: 18; anchors.verticalCenter: parent.verticalCenter }
                            Text { text: editItem.text; color: Theme.foreground; font.pixelSize: 14; anchors.verticalCenter: parent.verticalCenter }
                        }
                    }
                    MenuItem {
                        id: deleteItem
                        objectName: "deleteHostItem"
                        text: "Delete"
                        onTriggered: controller.deleteHost(modelData.index)
                        contentItem: Row {
                            spacing: 10
                            HostsGlyph { name: "delete"; size: 18; color: Theme.red; anchors.verticalCenter: parent.verticalCenter }
                            Text { text: deleteItem.text; color: Theme.red; font.pixelSize: 14; anchors.verticalCenter: parent.verticalCenter }
                        }
                    }
                }
            }
        }
    }

    RoundButton {
        id: addButton
        objectName: "addHostButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        width: 56
        height: 56
        focusPolicy: Qt.TabFocus
        Accessible.onPressAction: clicked()
        Accessible.name: "Add host"
        onClicked: addMenu.popup(addButton, addButton.width - addMenu.width, -addMenu.height - 8)
        contentItem: Item {
            HostsGlyph { anchors.centerIn: parent; name: "add"; size: 26; color: Theme.background }
        }
        background: Rectangle {
            radius: width / 2
            color: addButton.down ? Qt.darker(Theme.foreground, 1.15) : Theme.foreground
            FocusRing { anchors.margins: -3; radius: width / 2; shown: addButton.visualFocus }
        }
        // Adding one host in the editor, or bringing many in from ~/.ssh/config.
        PopupMenu {
            id: addMenu
            objectName: "addHostMenu"
            minimumWidth: 240
            MenuItem {
                id: newHostItem
                objectName: "addHostMenuItem"
                text: "Add host"
                onTriggered: controller.addHost()
                contentItem: Row {
                    spacing: 10
                    HostsGlyph { name: "add"; size: 18; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: newHostItem.text; color: Theme.foreground; font.pixelSize: 14; anchors.verticalCenter: parent.verticalCenter }
                }
            }
            MenuItem {
                id: importItem
                objectName: "importSshConfigMenuItem"
                text: "Import from SSH config"
                onTriggered: controller.importSshConfig()
                contentItem: Row {
                    spacing: 10
                    HostsGlyph { name: "dns"; size: 18; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: importItem.text; color: Theme.foreground; font.pixelSize: 14; anchors.verticalCenter: parent.verticalCenter }
                }
            }
        }
    }
}
