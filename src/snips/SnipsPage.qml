import QtQuick
import QtQuick.Controls
import Orvelle

// The Snips tab. It draws SnipsPageController's list and forwards taps, long presses and the add
// button to it; the snip editor opens in a draggable sheet.
Rectangle {
    id: root
    property string title
    readonly property alias controller: snipsController

    objectName: "snipsPage"
    color: Theme.background

    SnipsPageController { id: snipsController }

    Item {
        id: header
        objectName: "snipsHeader"
        x: 24
        width: parent.width - 48
        height: 88
        Text {
            objectName: "snipsTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: "Snips"
            color: Theme.foreground
            font.pixelSize: 24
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

    Spinner {
        objectName: "snipsSpinner"
        anchors.centerIn: parent
        visible: snipsController.loading
    }

    ListView {
        id: list
        objectName: "snipList"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        x: 24
        width: parent.width - 48
        visible: !snipsController.loading
        clip: true
        spacing: 12
        bottomMargin: 96
        model: snipsController.snips

        delegate: Rectangle {
            id: tile
            required property var modelData
            required property int index
            readonly property bool marked: snipsController.copied.command === modelData.command

            objectName: "snipTile" + index
            width: ListView.view.width
            height: tileColumn.height + 32
            radius: 12
            color: marked ? Qt.lighter(Theme.surface, 1.35) : Theme.surface
            border.width: marked ? 2 : 1
            border.color: marked ? Theme.foreground : Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.12)
            Behavior on color { ColorAnimation { duration: 200 } }
            Behavior on border.width { NumberAnimation { duration: 200 } }

            ButtonArea {
                objectName: "snipTileArea"
                anchors.fill: parent
                focusRadius: tile.radius
                text: tile.modelData.description
                Accessible.description: "Copy " + tile.modelData.command
                onActivated: snipsController._copyToClipboard(tile.modelData.command)
                onPressAndHold: snipsController.requestDelete(tile.modelData.id, tile.modelData.description)
                // The keyboard's way to the long press.
                Keys.onDeletePressed: snipsController.requestDelete(tile.modelData.id, tile.modelData.description)
            }

            Column {
                id: tileColumn
                x: 16
                y: 16
                width: parent.width - 32 - 40
                spacing: 6
                Text {
                    objectName: "snipDescription"
                    width: parent.width
                    text: tile.modelData.description
                    color: Theme.foreground
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "snipCommand"
                    width: parent.width
                    text: tile.modelData.command
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    wrapMode: Text.WrapAnywhere
                }
            }
            Item {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                SnipIcon {
                    objectName: "snipCopyIcon"
                    name: "copy"
                    color: Theme.secondary
                    opacity: tile.marked ? 0 : 1
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                }
                SnipIcon {
                    objectName: "snipCheckIcon"
                    name: "check"
                    color: Theme.green
                    opacity: tile.marked ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                }
            }
        }
    }

    // The floating add button.
    Rectangle {
        id: addFab
        objectName: "addSnipFab"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        width: 56
        height: 56
        radius: 16
        color: addArea.pressed ? Qt.darker(Theme.foreground, 1.15) : Theme.foreground
        SnipIcon { anchors.centerIn: parent; name: "add"; color: Theme.background }
        ButtonArea {
            id: addArea
            anchors.fill: parent
            focusRadius: addFab.radius
            text: "Add snip"
            onActivated: snipsController.showAddSheet()
        }
    }

    SnipSheet {
        id: addSheet
        initialHeight: snipsController.sheetInitialHeight
        minHeight: snipsController.sheetMinHeight
        maxHeight: snipsController.sheetMaxHeight
        onClosed: {
            if (editorLoader.item)
                editorLoader.item.controller.dismissed();
            snipsController.closeAddSheet(undefined);
        }

        Loader {
            id: editorLoader
            anchors.fill: parent
            active: snipsController.addSheetOpen || addSheet.visible
            sourceComponent: AddSnipSheet {
                onFinished: result => snipsController.closeAddSheet(result)
            }
        }
    }
    Connections {
        target: snipsController
        function onAddSheetOpenChanged() {
            if (snipsController.addSheetOpen)
                addSheet.open();
            else
                addSheet.close();
        }
    }
}
