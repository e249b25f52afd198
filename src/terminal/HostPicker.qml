import QtQuick
import QtQuick.Controls
import Orvelle

// Picks a vault host for a new session: typing filters by name, hostname or label, Up and Down move,
// Enter or a click connects, Escape closes.
Popup {
    id: picker
    required property var controller
    property var hosts: []

    objectName: "hostPicker"
    parent: Overlay.overlay
    x: Math.round((parent.width - width) / 2)
    y: 72
    width: Math.min(480, parent.width - 32)
    height: Math.min(420, parent.height - 96)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function refresh() {
        hosts = controller.pickableHosts(filter.text);
        list.currentIndex = hosts.length > 0 ? 0 : -1;
    }
    function connect(index) {
        if (index < 0 || index >= hosts.length)
            return;
        const id = hosts[index].id;
        close();
        controller.openHost(id);
    }

    onAboutToShow: {
        filter.text = "";
        refresh();
    }
    onOpened: filter.forceActiveFocus()

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }

    background: Rectangle {
        color: Theme.surface
        radius: 12
        border.color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.12)
    }

    contentItem: Column {
        TextField {
            id: filter
            objectName: "hostPickerFilter"
            width: parent.width
            leftPadding: 16
            rightPadding: 16
            topPadding: 14
            bottomPadding: 14
            placeholderText: "Connect to…"
            placeholderTextColor: Theme.hint
            color: Theme.foreground
            font.pixelSize: 15
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            background: Rectangle {
                color: "transparent"
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.12)
                }
            }
            onTextChanged: picker.refresh()
            Keys.onUpPressed: list.currentIndex = Math.max(0, list.currentIndex - 1)
            Keys.onDownPressed: list.currentIndex = Math.min(picker.hosts.length - 1, list.currentIndex + 1)
            Keys.onReturnPressed: picker.connect(list.currentIndex)
            Keys.onEnterPressed: picker.connect(list.currentIndex)
        }

        Text {
            objectName: "hostPickerEmpty"
            visible: picker.hosts.length === 0
            width: parent.width
            padding: 16
            text: "No matching hosts"
            color: Theme.hint
            font.pixelSize: 14
        }

        ListView {
            id: list
            objectName: "hostPickerList"
            width: parent.width
            height: picker.availableHeight - filter.height
            clip: true
            model: picker.hosts
            boundsBehavior: Flickable.StopAtBounds
            highlightMoveDuration: 0
            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                objectName: "hostPickerItem" + index
                width: ListView.view.width
                height: 52
                color: ListView.isCurrentItem ? Qt.rgba(1, 1, 1, 0.08)
                                              : (rowArea.containsMouse ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
                Accessible.role: Accessible.Button
                Accessible.name: modelData.name
                Accessible.onPressAction: picker.connect(index)

                Column {
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: labelText.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        width: parent.width
                        text: row.modelData.name
                        elide: Text.ElideRight
                        color: Theme.foreground
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                    Text {
                        width: parent.width
                        text: row.modelData.address
                        elide: Text.ElideRight
                        color: Theme.secondary
                        font.pixelSize: 12
                    }
                }
                Text {
                    id: labelText
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.modelData.label !== "" && row.modelData.label !== "All"
                    text: row.modelData.label
                    color: Theme.hint
                    font.pixelSize: 12
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: picker.connect(row.index)
                }
            }
        }
    }
}
