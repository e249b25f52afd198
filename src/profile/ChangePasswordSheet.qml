import QtQuick
import QtQuick.Controls
import Orvelle

// The master password change sheet. It draws ChangePasswordSheetController's state and forwards input.
Rectangle {
    id: root
    readonly property alias controller: controller

    objectName: "changePasswordSheet"
    color: Theme.background
    radius: 20
    // Square lower corners: only the top ones are curved.
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: parent.radius
        color: parent.color
    }

    ChangePasswordSheetController { id: controller }

    // The fields' eyes: each shows or hides its own text here, a view matter only.
    property bool currentHidden: true
    property bool newHidden: true
    property bool confirmationHidden: true

    Rectangle {
        id: handle
        anchors.horizontalCenter: parent.horizontalCenter
        y: 12
        width: 40
        height: 4
        radius: 2
        color: Theme.hint
    }
    Item {
        id: header
        y: handle.y + handle.height + 12
        x: 24
        width: parent.width - 48
        height: 48
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Change Master Password"
            color: Theme.foreground
            font.pixelSize: 20
            font.weight: Font.Bold
        }
        ButtonArea {
            objectName: "closeChangePasswordButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            text: "Close"
            onActivated: controller.close()
            ProfileIcon {
                anchors.centerIn: parent
                name: "close"
                size: 22
            }
        }
    }

    Flickable {
        anchors.top: header.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: width
        contentHeight: fields.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: fields
            x: 24
            width: Math.min(parent.width - 48, 480)
            spacing: 16

            PasswordField {
                objectName: "currentPasswordField"
                focus: true
                label: "Current Master Password"
                text: controller.currentPassword
                hidden: root.currentHidden
                onEdited: text => controller.currentPassword = text
                onToggleHidden: root.currentHidden = !root.currentHidden
            }
            PasswordField {
                objectName: "newPasswordField"
                label: "New Master Password"
                hint: "At least 8 characters"
                text: controller.newPassword
                hidden: root.newHidden
                onEdited: text => controller.newPassword = text
                onToggleHidden: root.newHidden = !root.newHidden
            }
            Column {
                width: parent.width
                visible: controller.newPassword.length > 0
                spacing: 6
                StrengthBar {
                    score: controller.strengthScore
                    color: controller.strengthColor
                    label: controller.strengthLabel
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Must contain a number, special char, uppercase & at least 8 characters."
                    color: Theme.hint
                    font.pixelSize: 12
                }
            }
            PasswordField {
                objectName: "confirmNewPasswordField"
                label: "Confirm New Password"
                text: controller.confirmation
                hidden: root.confirmationHidden
                onEdited: text => controller.confirmation = text
                onToggleHidden: root.confirmationHidden = !root.confirmationHidden
                onSubmitted: controller.change()
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "The vault is encrypted again under the new password. Other devices ask for it at their next sync."
                color: Theme.secondary
                font.pixelSize: 13
            }
            ErrorBox {
                width: parent.width
                visible: controller.errorMessage !== ""
                text: controller.errorMessage
            }
            MainButton {
                objectName: "changePasswordButton"
                text: "Change Password"
                busy: controller.changing
                onClicked: controller.change()
            }
        }
    }
}
