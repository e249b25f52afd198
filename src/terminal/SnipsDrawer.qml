import QtQuick
import QtQuick.Controls.Basic
import Orvelle

// The snippet drawer of the terminal screen. Tapping a snip emits insertRequested with its command and
// closes the drawer. Every opening loads the snips afresh; SnipsDrawerController holds the state.
Drawer {
    id: drawer
    signal insertRequested(string command)
    readonly property alias controller: controller

    objectName: "snipsDrawer"
    focus: true
    edge: Qt.LeftEdge
    width: Math.min(340, (parent ? parent.width : 400) * 0.85)
    height: parent ? parent.height : 0
    padding: 0

    onAboutToShow: controller.opened()
    onClosed: controller.closed()

    SnipsDrawerController {
        id: controller
        onInsertRequested: command => drawer.insertRequested(command)
        onCloseRequested: drawer.close()
    }

    background: Rectangle { color: Theme.surface }

    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.12)
    }

    contentItem: Item {
        Column {
            id: top
            width: parent.width

            Item {
                width: parent.width
                height: 56
                Text {
                    objectName: "drawerTitle"
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Snips"
                    color: Theme.foreground
                    font.pixelSize: 20
                    font.weight: Font.Bold
                }
                ButtonArea {
                    id: toggle
                    objectName: "drawerAddToggle"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    hoverEnabled: true
                    text: controller.addFormOpen ? "Cancel" : "Add Snip"
                    onActivated: controller.toggleAddForm()
                    SnipIcon {
                        anchors.centerIn: parent
                        name: controller.addFormOpen ? "close" : "add"
                        color: Theme.foreground
                    }
                    ToolTip.visible: containsMouse
                    ToolTip.text: controller.addFormOpen ? "Cancel" : "Add Snip"
                }
            }
            Divider {}

            Column {
                objectName: "drawerAddForm"
                visible: controller.addFormOpen
                width: parent.width
                topPadding: 12
                bottomPadding: 12
                spacing: 12
                SnipFormFields {
                    x: 16
                    width: parent.width - 32
                    form: controller.form
                    commandLines: 4
                    commandHint: "free -h"
                }
                MainButton {
                    objectName: "drawerAddSnipButton"
                    x: 16
                    width: parent.width - 32
                    text: "Add Snip"
                    onClicked: controller.save()
                }
            }
            Divider { visible: controller.addFormOpen }
        }

        Spinner {
            objectName: "drawerSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            y: top.height + 24
            visible: controller.loading
        }

        ListView {
            objectName: "drawerSnipList"
            anchors.top: top.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            visible: !controller.loading
            clip: true
            topMargin: 12
            bottomMargin: 12
            spacing: 8
            model: controller.snips

            delegate: Rectangle {
                id: card
                required property var modelData
                required property int index
                readonly property bool marked: controller.copied.command === modelData.command

                objectName: "drawerSnipCard" + index
                x: 12
                width: ListView.view.width - 24
                height: cardColumn.height + 24
                radius: 10
                color: cardArea.pressed ? Qt.lighter(Theme.background, 1.2) : Theme.background

                ButtonArea {
                    id: cardArea
                    objectName: "drawerCardArea"
                    anchors.fill: parent
                    focusRadius: card.radius
                    text: card.modelData.description
                    Accessible.description: "Insert " + card.modelData.command
                    onActivated: controller.insert(card.modelData.command)
                }

                Column {
                    id: cardColumn
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 4
                    Item {
                        width: parent.width
                        height: 32
                        Text {
                            objectName: "drawerSnipDescription"
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 40
                            text: card.modelData.description
                            color: Theme.foreground
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        ButtonArea {
                            objectName: "drawerCopyButton"
                            anchors.right: parent.right
                            width: 32
                            height: 32
                            text: "Copy command"
                            Accessible.description: card.modelData.command
                            onActivated: controller._copyToClipboard(card.modelData.command)
                            SnipIcon {
                                objectName: card.marked ? "drawerCheckIcon" : "drawerCopyIcon"
                                anchors.centerIn: parent
                                size: 20
                                name: card.marked ? "check" : "copy"
                                color: card.marked ? Theme.green : Theme.secondary
                            }
                        }
                    }
                    Text {
                        objectName: "drawerSnipCommand"
                        width: parent.width
                        text: card.modelData.command
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
