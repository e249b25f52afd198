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
        currentFolder: UserFolders.home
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
                // Once a generated key is stored, closing tells the Keys screen to reload.
                onCloseClicked: controller.publicKey !== "" ? Sheets.close(true) : Sheets.close()
            }
            // Paste or upload a key, or generate one.
            Row {
                id: modeRow
                objectName: "keySourceRow"
                visible: controller.publicKey === ""
                width: parent.width
                height: 40
                Repeater {
                    model: ["Paste or upload", "Generate"]
                    delegate: Rectangle {
                        readonly property bool chosen: controller.generateMode === (index === 1)
                        width: modeRow.width / 2
                        height: modeRow.height
                        radius: 8
                        color: chosen ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.2)
                        Text {
                            anchors.centerIn: parent
                            text: modelData
                            color: parent.chosen ? Theme.foreground : Theme.secondary
                            font.pixelSize: 14
                            font.weight: parent.chosen ? Font.DemiBold : Font.Normal
                        }
                        ButtonArea {
                            objectName: index === 1 ? "generateModeButton" : "importModeButton"
                            anchors.fill: parent
                            text: modelData
                            focusRadius: 8
                            onActivated: controller.generateMode = (index === 1)
                        }
                    }
                }
            }
            SheetTextField {
                objectName: "keyTitleField"
                visible: controller.publicKey === ""
                label: "Title"
                hint: "e.g., My Production Key"
                text: controller.title
                onEdited: text => controller.title = text
            }
            PrivateKeyInput {
                objectName: "privateKeyEditor"
                visible: !controller.generateMode
                text: controller.privateKey
                keyType: controller.detectedKeyType
                onEdited: text => controller.privateKey = text
                onUpload: controller._pickSshKeyFile()
            }
            Column {
                visible: controller.generateMode && controller.publicKey === ""
                width: parent.width
                spacing: 6
                Text { text: "Key type"; color: Theme.secondary; font.pixelSize: 13 }
                SheetComboBox {
                    id: typeBox
                    objectName: "keyTypeDropDown"
                    width: parent.width
                    model: controller.generateTypes
                    currentIndex: controller.generateType
                    onActivated: index => controller.generateType = index
                    Accessible.name: "Key type"
                    delegate: SheetComboOption {
                        objectName: "keyTypeOption_" + index
                        box: typeBox
                        choice: index
                        text: modelData
                    }
                }
            }
            SheetTextField {
                objectName: "keyCommentField"
                visible: controller.generateMode && controller.publicKey === ""
                label: "Comment (optional)"
                hint: "e.g., me@laptop"
                text: controller.comment
                onEdited: text => controller.comment = text
            }
            CheckBox {
                id: passphraseBox
                visible: controller.publicKey === ""
                objectName: "hasPassphraseBox"
                checked: controller.hasPassphrase
                onToggled: controller.hasPassphrase = checked
                focusPolicy: Qt.TabFocus
                Accessible.onPressAction: { toggle(); toggled(); }
                Accessible.onToggleAction: { toggle(); toggled(); }
                text: controller.generateMode ? "Protect the key with a passphrase" : "This key has a passphrase"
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
                visible: controller.hasPassphrase && controller.publicKey === ""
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
                visible: controller.publicKey === ""
                text: controller.generateMode ? "Generate Key" : "Add SSH Key"
                busy: controller.saving
                onClicked: controller.generateMode ? controller.generate() : controller.save()
            }

            // After a key was generated: its public key, to copy into a server's authorized_keys.
            Column {
                objectName: "generatedKeyPanel"
                visible: controller.publicKey !== ""
                width: parent.width
                spacing: 8
                Item {
                    width: parent.width
                    height: 36
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Public Key"
                        color: Theme.secondary
                        font.pixelSize: 13
                    }
                    ButtonArea {
                        objectName: "copyPublicKeyButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: copyRow.implicitWidth + 16
                        height: 32
                        text: "Copy"
                        focusRadius: 6
                        onActivated: controller.copyPublicKey()
                        Row {
                            id: copyRow
                            anchors.centerIn: parent
                            spacing: 4
                            HostsGlyph { name: "content_copy"; size: 16; anchors.verticalCenter: parent.verticalCenter }
                            Text { text: "Copy"; color: Theme.foreground; font.pixelSize: 13; anchors.verticalCenter: parent.verticalCenter }
                        }
                    }
                }
                TextArea {
                    objectName: "publicKeyText"
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    text: controller.publicKey
                    color: Theme.foreground
                    selectionColor: Theme.selection
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    wrapMode: TextEdit.WrapAnywhere
                    padding: 10
                    background: Rectangle { radius: 8; color: Qt.rgba(1, 1, 1, 0.04); border.width: 1; border.color: Qt.rgba(1, 1, 1, 0.2) }
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "The private key is stored in your vault. Add this line to a server's ~/.ssh/authorized_keys, or install it from a terminal session."
                    color: Theme.secondary
                    font.pixelSize: 13
                }
                Item { width: 1; height: 4 }
                MainButton {
                    objectName: "doneButton"
                    text: "Done"
                    onClicked: Sheets.close(true)
                }
            }
        }
    }
}
