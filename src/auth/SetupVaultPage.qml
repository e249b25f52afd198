import QtQuick
import QtQuick.Controls
import Orvelle

// The vault setup screen. It draws SetupVaultPageController's state and forwards input to it.
Rectangle {
    id: root
    readonly property alias controller: controller

    objectName: "setupVaultPage"
    color: Theme.background

    // The master password field has the focus when the screen opens.
    StackView.onActivating: passwordField.input.forceActiveFocus()
    StackView.onActivated: passwordField.input.forceActiveFocus()

    SetupVaultPageController { id: controller }

    CenteredColumn {
        anchors.fill: parent

        Image {
            objectName: "logo"
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/Orvelle/assets/orvelle_logo_transparent.png"
            sourceSize.width: 120
            sourceSize.height: 120
            width: 120
            height: 120
            fillMode: Image.PreserveAspectFit
        }
        Item { width: 1; height: 24 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Create Vault"
            color: Theme.foreground
            font.pixelSize: 28
            font.bold: true
        }
        Item { width: 1; height: 12 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Enter a strong master password to encrypt your vault."
            color: Theme.secondary
            font.pixelSize: 14
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "This password cannot be recovered if lost."
            color: Theme.red
            font.pixelSize: 14
        }
        Item { width: 1; height: 32 }
        PasswordField {
            id: passwordField
            objectName: "masterPasswordField"
            focus: true
            label: "Master Password"
            hint: "At least 8 characters"
            text: controller.password
            hidden: controller.passwordHidden
            onEdited: text => controller.password = text
            onToggleHidden: controller.togglePasswordHidden()
            onSubmitted: controller.submitPassword()
        }
        Column {
            width: parent.width
            visible: controller.password.length > 0
            topPadding: 12
            spacing: 6
            StrengthBar {
                score: controller.strengthScore
                color: controller.strengthColor
                label: controller.strengthLabel
            }
            Text {
                objectName: "strengthNote"
                width: parent.width
                wrapMode: Text.Wrap
                text: "Must contain a number, special char, uppercase & at least 8 characters."
                color: Theme.hint
                font.pixelSize: 12
            }
        }
        Item { width: 1; height: 16 }
        PasswordField {
            objectName: "confirmPasswordField"
            label: "Confirm Password"
            text: controller.confirmation
            hidden: controller.confirmationHidden
            onEdited: text => controller.confirmation = text
            onToggleHidden: controller.toggleConfirmationHidden()
            onSubmitted: controller.submitConfirmation()
        }
        Item { width: 1; height: 16 }
        CheckBox {
            id: strongBox
            objectName: "strongEncryptionBox"
            width: parent.width
            checked: controller.strongEncryption
            onToggled: controller.strongEncryption = checked
            focusPolicy: Qt.TabFocus
            Accessible.onPressAction: { toggle(); toggled(); }
            Accessible.onToggleAction: { toggle(); toggled(); }
            text: controller.strongEncryptionText
            contentItem: Text {
                leftPadding: strongBox.indicator.width + 8
                text: strongBox.text
                color: Theme.foreground
                font.pixelSize: 14
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
            }
        }
        Item { width: 1; height: 24 }
        ErrorBox {
            width: parent.width
            visible: controller.errorMessage !== ""
            text: controller.errorMessage
        }
        Item { width: 1; height: 16; visible: controller.errorMessage !== "" }
        MainButton {
            objectName: "createVaultButton"
            text: "Create Vault"
            busy: controller.creating
            onClicked: controller.create()
        }
    }
}
