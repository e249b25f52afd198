import QtQuick
import QtQuick.Controls
import Orvelle

// "Install Public Key on This Host": the vault's keys; a click (or Enter) installs the key on the current
// tab's host through InstallKeyPickerController, Escape closes.
Popup {
    id: picker
    property alias page: pickerController.page
    readonly property alias controller: pickerController

    objectName: "installKeyPicker"
    parent: Overlay.overlay
    x: Math.round((parent.width - width) / 2)
    y: 72
    width: Math.min(480, parent.width - 32)
    height: Math.min(420, parent.height - 96)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    InstallKeyPickerController { id: pickerController }

    function choose(index) {
        if (index < 0 || index >= pickerController.keys.length)
            return;
        const id = pickerController.keys[index].id;
        close();
        pickerController.install(id);
    }

    onAboutToShow: {
        pickerController.loadKeys();
        list.currentIndex = pickerController.keys.length > 0 ? 0 : -1;
    }
    onOpened: list.forceActiveFocus()

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }

    background: Rectangle {
        color: Theme.surface
        radius: 12
        border.color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.12)
    }

    contentItem: Column {
        Text {
            id: heading
            width: parent.width
            padding: 16
            text: "Install a public key on this host"
            color: Theme.foreground
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "installKeyEmpty"
            visible: pickerController.keys.length === 0
            width: parent.width
            padding: 16
            text: "No SSH keys yet"
            color: Theme.hint
            font.pixelSize: 14
        }
        ListView {
            id: list
            objectName: "installKeyList"
            width: parent.width
            height: picker.availableHeight - heading.height
            clip: true
            model: pickerController.keys
            boundsBehavior: Flickable.StopAtBounds
            highlightMoveDuration: 0
            Keys.onReturnPressed: picker.choose(currentIndex)
            Keys.onEnterPressed: picker.choose(currentIndex)
            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                objectName: "installKeyItem" + index
                width: ListView.view.width
                height: 52
                color: ListView.isCurrentItem ? Qt.rgba(1, 1, 1, 0.08)
                                              : (rowArea.containsMouse ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                Accessible.onPressAction: picker.choose(index)
                HostsGlyph {
                    id: keyGlyph
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: "key"
                    size: 20
                }
                Column {
                    anchors.left: keyGlyph.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        width: parent.width
                        text: row.modelData.title
                        elide: Text.ElideRight
                        color: Theme.foreground
                        font.pixelSize: 15
                    }
                    Text {
                        text: row.modelData.keyType
                        color: Theme.secondary
                        font.pixelSize: 12
                    }
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: picker.choose(row.index)
                }
            }
        }
    }
}
