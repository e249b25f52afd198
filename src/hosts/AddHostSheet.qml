import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Orvelle

// The host editor sheet. It draws AddHostSheetController's state and forwards input to it.
Item {
    id: root
    // The sheet's argument: the host to edit, or nothing to add one (the controller reads it).
    property var host: null
    readonly property alias controller: controller

    objectName: "addHostSheet"

    AddHostSheetController {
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
                title: controller.editMode ? "Edit Host" : "Add New Host"
                onCloseClicked: Sheets.close()
            }

            SheetTextField {
                objectName: "hostNameField"
                label: "Name"
                hint: "Production Server"
                text: controller.name
                onEdited: text => controller.name = text
            }
            SheetTextField {
                objectName: "hostAddressField"
                label: "Host IP/Hostname"
                hint: "192.168.1.100 or server.example.com"
                text: controller.hostname
                onEdited: text => controller.hostname = text
            }

            // Label: the labels, then "Add new label".
            Column {
                width: parent.width
                spacing: 6
                Text { text: "Label"; color: Theme.secondary; font.pixelSize: 13 }
                SheetComboBox {
                    id: labelBox
                    objectName: "labelDropDown"
                    width: parent.width
                    model: controller.labelOptions
                    currentIndex: model.indexOf(controller.selectedLabel)
                    displayText: currentIndex < 0 ? controller.selectedLabel
                                 : (model[currentIndex] === "add_new" ? "Add new label" : model[currentIndex])
                    onActivated: index => {
                        controller.chooseLabel(model[index]);
                        if (model[index] === "add_new")
                            Qt.callLater(() => newLabelField.input.forceActiveFocus());
                    }
                    Accessible.name: "Label"
                    delegate: SheetComboOption {
                        id: labelOption
                        objectName: "labelOption_" + modelData
                        box: labelBox
                        choice: index
                        text: modelData === "add_new" ? "Add new label" : modelData
                        contentItem: Row {
                            spacing: 8
                            HostsGlyph {
                                visible: modelData === "add_new"
                                name: "add"
                                size: 18
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: labelOption.text
                                color: Theme.foreground
                                font.pixelSize: 15
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
                Row {
                    visible: controller.newLabelFieldShown
                    width: parent.width
                    spacing: 8
                    SheetTextField {
                        id: newLabelField
                        objectName: "newLabelField"
                        width: parent.width - addLabelButton.width - 8
                        hint: "Enter new label name"
                        text: controller.newLabelName
                        onEdited: text => controller.newLabelName = text
                        onSubmitted: controller.addNewLabel()
                    }
                    Button {
                        id: addLabelButton
                        objectName: "addLabelButton"
                        anchors.bottom: parent.bottom
                        text: "Add"
                        focusPolicy: Qt.TabFocus
                        Accessible.onPressAction: clicked()
                        onClicked: controller.addNewLabel()
                        contentItem: Text {
                            text: addLabelButton.text
                            color: Theme.background
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            implicitWidth: 72; implicitHeight: 46; radius: 8; color: Theme.foreground
                            FocusRing { anchors.margins: -3; radius: 11; shown: addLabelButton.visualFocus }
                        }
                    }
                }
            }

            Row {
                width: parent.width
                spacing: 12
                SheetTextField {
                    objectName: "usernameField"
                    width: (parent.width - 12) * 2 / 3
                    label: "Username"
                    hint: "root"
                    text: controller.username
                    onEdited: text => controller.username = text
                }
                SheetTextField {
                    objectName: "portField"
                    width: (parent.width - 12) / 3
                    label: "Port"
                    hint: "22"
                    numeric: true
                    text: controller.port
                    onEdited: text => controller.port = text
                }
            }

            TrustedHostKey {
                objectName: "trustedHostKey"
                visible: controller.hasTrustedKey
                algorithm: controller.trustedKeyAlgorithm
                fingerprint: controller.trustedKeyFingerprint
                onForget: controller.forgetHostKey()
            }

            Text {
                text: "Authentication Method"
                color: Theme.foreground
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }
            Column {
                width: parent.width
                spacing: 8
                Repeater {
                    model: controller.methods
                    Rectangle {
                        readonly property bool current: controller.authMethod === modelData.value
                        objectName: "methodCard_" + modelData.value
                        width: parent.width
                        height: 52
                        radius: 8
                        color: current ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.03)
                        border.width: current ? 2 : 1
                        border.color: current ? Theme.foreground : Qt.rgba(1, 1, 1, 0.15)
                        HostsGlyph {
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            name: modelData.icon
                            size: 20
                            color: current ? Theme.foreground : Theme.secondary
                        }
                        Text {
                            x: 48
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.text
                            color: current ? Theme.foreground : Theme.secondary
                            font.pixelSize: 14
                            font.weight: current ? Font.DemiBold : Font.Normal
                        }
                        HostsGlyph {
                            objectName: "methodCheck"
                            visible: current
                            anchors.right: parent.right
                            anchors.rightMargin: 14
                            anchors.verticalCenter: parent.verticalCenter
                            name: "check_circle"
                            size: 20
                        }
                        ButtonArea {
                            anchors.fill: parent
                            text: modelData.text
                            Accessible.role: Accessible.RadioButton
                            Accessible.checkable: true
                            Accessible.checked: current
                            onActivated: controller.authMethod = modelData.value
                        }
                    }
                }
            }

            SheetTextField {
                objectName: "hostPasswordField"
                visible: controller.authMethod === "password"
                label: "Password"
                hint: "Enter password"
                masked: true
                showEye: true
                hidden: controller.passwordHidden
                text: controller.password
                onEdited: text => controller.password = text
                onToggleHidden: controller.togglePasswordHidden()
            }

            // The SSH key selector and, in add-new-key mode, the inline new-key form.
            Column {
                readonly property bool keyMethod: controller.authMethod === "ssh_key"
                                                  || controller.authMethod === "ssh_key_passphrase"
                visible: keyMethod
                width: parent.width
                spacing: 16

                Column {
                    width: parent.width
                    spacing: 6
                    Text { text: "SSH Key"; color: Theme.secondary; font.pixelSize: 13 }
                    Rectangle {
                        objectName: "sshKeySelector"
                        width: parent.width
                        height: 50
                        radius: 8
                        color: Qt.rgba(1, 1, 1, 0.04)
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.2)
                        Row {
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 10
                            HostsGlyph {
                                anchors.verticalCenter: parent.verticalCenter
                                name: controller.addNewKeyMode ? "add" : "key"
                                size: 20
                            }
                            Text {
                                objectName: "selectedKeyTitle"
                                anchors.verticalCenter: parent.verticalCenter
                                text: controller.addNewKeyMode ? "Add new SSH key" : controller.selectedKeyTitle
                                color: Theme.foreground
                                font.pixelSize: 15
                            }
                            Rectangle {
                                visible: !controller.addNewKeyMode
                                anchors.verticalCenter: parent.verticalCenter
                                width: selectedTypeText.implicitWidth + 12
                                height: 20
                                radius: 4
                                color: Qt.rgba(1, 1, 1, 0.1)
                                Text {
                                    id: selectedTypeText
                                    objectName: "selectedKeyType"
                                    anchors.centerIn: parent
                                    text: controller.selectedKeyType
                                    color: Theme.foreground
                                    font.pixelSize: 11
                                }
                            }
                        }
                        Icon {
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            name: "arrow_drop_down"
                            size: 24
                            color: Theme.secondary
                        }
                        ButtonArea {
                            anchors.fill: parent
                            text: "SSH Key: " + (controller.addNewKeyMode ? "Add new SSH key" : controller.selectedKeyTitle)
                            onActivated: controller.openKeyPicker()
                        }
                    }
                }

                Rectangle {
                    objectName: "newKeyForm"
                    visible: controller.addNewKeyMode
                    width: parent.width
                    height: visible ? newKeyColumn.height + 32 : 0
                    radius: 10
                    color: Qt.rgba(1, 1, 1, 0.03)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.15)
                    Column {
                        id: newKeyColumn
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 14
                        Text {
                            text: "Add New SSH Key"
                            color: Theme.foreground
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                        SheetTextField {
                            objectName: "keyTitleField"
                            label: "Key Title"
                            hint: "e.g., My Production Key"
                            text: controller.keyTitle
                            onEdited: text => controller.keyTitle = text
                        }
                        PrivateKeyInput {
                            objectName: "privateKeyEditor"
                            text: controller.privateKey
                            keyType: controller.detectedKeyType
                            onEdited: text => controller.privateKey = text
                            onUpload: controller._pickSshKeyFile()
                        }
                        SheetTextField {
                            objectName: "keyPassphraseField"
                            visible: controller.authMethod === "ssh_key_passphrase"
                            label: "Passphrase"
                            hint: "Enter passphrase for this key"
                            masked: true
                            showEye: true
                            hidden: controller.passphraseHidden
                            text: controller.passphrase
                            onEdited: text => controller.passphrase = text
                            onToggleHidden: controller.togglePassphraseHidden()
                        }
                    }
                }
            }

            // Forwarding the system's ssh-agent, with what it lets the host's administrators do.
            Column {
                width: parent.width
                spacing: 6
                Switch {
                    id: forwardSwitch
                    objectName: "agentForwardingSwitch"
                    text: "Forward agent"
                    checked: controller.agentForwarding
                    focusPolicy: Qt.TabFocus
                    onToggled: controller.agentForwarding = checked
                    // The style's own track is dark on dark when on: the theme's colours say on and off.
                    indicator: Rectangle {
                        x: forwardSwitch.leftPadding
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 44
                        implicitHeight: 24
                        radius: 12
                        color: forwardSwitch.checked ? Theme.green : Qt.rgba(1, 1, 1, 0.15)
                        Rectangle {
                            x: forwardSwitch.checked ? parent.width - width - 3 : 3
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            height: 18
                            radius: 9
                            color: Theme.foreground
                            Behavior on x { NumberAnimation { duration: 120 } }
                        }
                        FocusRing { shown: forwardSwitch.visualFocus }
                    }
                    contentItem: Text {
                        leftPadding: forwardSwitch.indicator.width + 8
                        text: forwardSwitch.text
                        color: Theme.foreground
                        font.pixelSize: 15
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                Text {
                    objectName: "agentForwardingWarning"
                    visible: controller.agentForwarding
                    width: parent.width
                    text: controller.agentForwardingWarning
                    color: Theme.amber
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }

            // The jump host this host is reached through, or none.
            Column {
                width: parent.width
                spacing: 6
                Text { text: "Jump host"; color: Theme.secondary; font.pixelSize: 13 }
                SheetComboBox {
                    id: jumpBox
                    objectName: "jumpHostDropDown"
                    width: parent.width
                    model: controller.jumpHostOptions
                    textRole: "name"
                    valueRole: "id"
                    currentIndex: indexOfValue(controller.jumpHostId)
                    displayText: currentIndex < 0 ? controller.jumpHostName : currentText
                    onActivated: index => controller.jumpHostId = valueAt(index)
                    Accessible.name: "Jump host"
                    delegate: SheetComboOption {
                        objectName: "jumpHostOption_" + modelData.id
                        box: jumpBox
                        choice: index
                        text: modelData.name
                    }
                }
            }

            PortForwardSection {
                width: parent.width
                list: controller.portForwards
            }

            Item { width: 1; height: 4 }
            MainButton {
                objectName: "saveHostButton"
                text: controller.editMode ? "Save Changes" : "Add Host"
                busy: controller.saving
                onClicked: controller.save()
            }
            Button {
                id: deleteButton
                objectName: "deleteHostButton"
                visible: controller.editMode
                width: parent.width
                enabled: !controller.saving
                focusPolicy: Qt.TabFocus
                Accessible.onPressAction: clicked()
                Accessible.name: "Delete Host"
                onClicked: controller.deleteHost()
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        HostsGlyph { name: "delete"; size: 20; color: Theme.foreground; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "Delete Host"
                            color: Theme.foreground
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
                background: Rectangle {
                    implicitHeight: 48
                    radius: 8
                    color: Theme.red
                    opacity: deleteButton.down ? 0.85 : 1
                    FocusRing { anchors.margins: -3; radius: 11; shown: deleteButton.visualFocus }
                }
            }
        }
    }
}
