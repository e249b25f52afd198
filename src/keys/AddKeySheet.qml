import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Orvelle

// The key editor sheet. It draws AddKeySheetController's state and forwards input to it.
Item {
    id: root
    readonly property alias controller: controller

    objectName: "addKeySheet"

    AddKeySheetController {
        id: controller
        onDismissKeyboard: root.forceActiveFocus()
        onKeyFileRequested: keyFileDialog.open()
    }

    FileDialog {
        id: keyFileDialog
        objectName: "keyFileDialog"
        title: "Select SSH Key File"
        fileMode: FileDialog.OpenFile
        onAccepted: controller.importKeyFile(selectedFile)
    }

    Flickable {
        id: flick
        anchors.fill: parent
        // Room for the on-screen keyboard, so the focused field stays visible.
        bottomMargin: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0
        contentHeight: form.height + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        // A tap outside any field takes the focus away from it and hides the on-screen keyboard. The area
        // lies under the form inside the Flickable, so presses reach it and a drag still scrolls.
        MouseArea {
            objectName: "unfocusArea"
            width: flick.width
            height: Math.max(flick.contentHeight, flick.height)
            Accessible.ignored: true
            onClicked: {
                root.forceActiveFocus();
                Qt.inputMethod.hide();
            }
        }

        Column {
            id: form
            x: 24
            width: flick.width - 48
            spacing: 16

            SheetHeader {
                title: "Add SSH Key"
                onCloseClicked: Sheets.close()
            }
            SheetTextField {
                objectName: "keyTitleField"
                label: "Title"
                hint: "e.g., My Production Key"
                text: controller.title
                onEdited: text => controller.title = text
            }
            PrivateKeyInput {
                objectName: "privateKeyEditor"
                text: controller.privateKey
                keyType: controller.detectedKeyType
                onEdited: text => controller.privateKey = text
                onUpload: controller._pickSshKeyFile()
            }
            CheckBox {
                id: passphraseBox
                objectName: "hasPassphraseBox"
                checked: controller.hasPassphrase
                onToggled: controller.hasPassphrase = checked
                focusPolicy: Qt.TabFocus
                Accessible.onPressAction: { toggle(); toggled(); }
                Accessible.onToggleAction: { toggle(); toggled(); }
                text: "This key has a passphrase"
                contentItem: Text {
                    leftPadding: passphraseBox.indicator.width + 8
                    text: passphraseBox.text
                    color: Theme.foreground
                    font.pixelSize: 14
                    verticalAlignment: Text.AlignVCenter
                }
            }
            SheetTextField {
                objectName: "keyPassphraseField"
                visible: controller.hasPassphrase
                label: "Passphrase"
                hint: "Enter passphrase"
                masked: true
                showEye: true
                hidden: controller.passphraseHidden
                text: controller.passphrase
                onEdited: text => controller.passphrase = text
                onToggleHidden: controller.togglePassphraseHidden()
            }
            Item { width: 1; height: 4 }
            MainButton {
                objectName: "saveKeyButton"
                text: "Add SSH Key"
                busy: controller.saving
                onClicked: controller.save()
            }
        }
    }
}
