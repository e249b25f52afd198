import QtQuick
import QtQuick.Controls
import Orvelle

// The "Change" dialog of the account screen's server line. It draws ServerDialogController's state and
// forwards input to it: the address, "Save" (checked by the controller before it is kept), "Use
// default" and "Cancel".
Popup {
    id: root
    required property ServerDialogController controller

    objectName: "serverDialog"
    focus: true
    modal: true
    dim: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(460, (parent ? parent.width : 460) - 48)
    padding: 24
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }
    background: Rectangle {
        color: Theme.surface
        radius: 16
    }

    Connections {
        target: root.controller
        function onOpenChanged() {
            if (root.controller.open)
                root.open();
            else
                root.close();
        }
    }
    onOpened: addressInput.forceActiveFocus()
    // Closed by a tap outside or Escape: the same as "Cancel".
    onClosed: controller.cancel()

    component DialogButton: Button {
        id: button
        property bool primary: false
        leftPadding: 16
        rightPadding: 16
        focusPolicy: Qt.TabFocus
        Accessible.onPressAction: clicked()
        contentItem: Text {
            text: button.text
            color: button.primary ? Theme.background : Theme.foreground
            opacity: button.enabled ? 1 : 0.5
            font.pixelSize: 14
            font.weight: button.primary ? Font.DemiBold : Font.Normal
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 40
            radius: 8
            color: button.primary ? Theme.foreground : (button.down ? Qt.rgba(1, 1, 1, 0.08) : "transparent")
            opacity: button.down && button.primary ? 0.85 : 1
            FocusRing { anchors.margins: -3; radius: 11; shown: button.visualFocus }
        }
    }

    contentItem: Column {
        spacing: 16
        Text {
            objectName: "serverDialogTitle"
            width: parent.width
            text: "Sync Server"
            color: Theme.foreground
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Text {
            width: parent.width
            text: "The address of the Orvelle sync server this device signs in to."
            color: Theme.secondary
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Rectangle {
            width: parent.width
            height: 64
            radius: 8
            color: "transparent"
            border.width: addressInput.activeFocus ? 2 : 1
            border.color: addressInput.activeFocus ? Theme.foreground : Theme.hint
            Text {
                id: addressLabel
                x: 12
                y: 8
                text: "Server address"
                color: addressInput.activeFocus ? Theme.foreground : Theme.secondary
                font.pixelSize: 12
            }
            TextField {
                id: addressInput
                objectName: "serverAddressField"
                Accessible.name: addressLabel.text
                x: 12
                y: addressLabel.y + addressLabel.height + 2
                width: parent.width - 24
                height: parent.height - y - 6
                padding: 0
                text: root.controller.address
                enabled: !root.controller.checking
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                placeholderText: "https://sync.example.org"
                placeholderTextColor: Theme.hint
                color: Theme.foreground
                selectionColor: Theme.selection
                selectedTextColor: Theme.foreground
                font.pixelSize: 16
                verticalAlignment: TextInput.AlignVCenter
                background: null
                onTextEdited: root.controller.address = text
                onAccepted: root.controller.submit()
            }
        }
        Text {
            objectName: "serverDialogError"
            width: parent.width
            visible: text.length > 0
            text: root.controller.error
            color: Theme.red
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        Item {
            width: parent.width
            height: saveButton.height
            DialogButton {
                objectName: "serverDefaultButton"
                anchors.left: parent.left
                text: "Use default"
                enabled: !root.controller.checking
                onClicked: root.controller.useDefault()
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                DialogButton {
                    objectName: "serverCancelButton"
                    text: "Cancel"
                    onClicked: root.controller.cancel()
                }
                DialogButton {
                    id: saveButton
                    objectName: "serverSaveButton"
                    primary: true
                    text: root.controller.checking ? "Checking…" : "Save"
                    enabled: !root.controller.checking
                    onClicked: root.controller.submit()
                }
            }
        }
    }
}
