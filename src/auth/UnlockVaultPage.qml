import QtQuick
import QtQuick.Controls
import Orvelle

// The vault unlock screen. It draws UnlockVaultPageController's state and forwards input to it.
Rectangle {
    id: root
    readonly property alias controller: controller

    objectName: "unlockVaultPage"
    color: Theme.background

    // The master password field has the focus when the screen opens.
    StackView.onActivating: passwordField.input.forceActiveFocus()
    StackView.onActivated: passwordField.input.forceActiveFocus()

    UnlockVaultPageController { id: controller }

    CenteredColumn {
        anchors.fill: parent

        Icon {
            objectName: "shieldIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            name: "shield"
            size: 80
            color: Theme.foreground
        }
        Item { width: 1; height: 24 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Unlock Vault"
            color: Theme.foreground
            font.pixelSize: 28
            font.bold: true
        }
        Item { width: 1; height: 12 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Enter your master password to continue"
            color: Theme.secondary
            font.pixelSize: 14
        }
        Item { width: 1; height: 32 }
        PasswordField {
            id: passwordField
            objectName: "masterPasswordField"
            focus: true
            label: "Master Password"
            text: controller.password
            hidden: controller.passwordHidden
            onEdited: text => controller.password = text
            onToggleHidden: controller.togglePasswordHidden()
            onSubmitted: controller.unlock()
        }
        Item { width: 1; height: 24 }
        ErrorBox {
            width: parent.width
            visible: controller.errorMessage !== ""
            text: controller.errorMessage
        }
        Item { width: 1; height: 16; visible: controller.errorMessage !== "" }
        MainButton {
            objectName: "unlockButton"
            text: "Unlock"
            busy: controller.unlocking
            onClicked: controller.unlock()
        }
        Item { width: 1; height: 16 }
        Button {
            id: forgotButton
            objectName: "forgotPasswordButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Forgot Master Password?"
            flat: true
            focusPolicy: Qt.TabFocus
            Accessible.onPressAction: clicked()
            onClicked: controller.forgotPassword()
            contentItem: Text {
                text: forgotButton.text
                color: Theme.secondary
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitHeight: 40
                radius: 8
                color: forgotButton.down || forgotButton.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
                FocusRing { shown: forgotButton.visualFocus }
            }
        }
    }
}
