import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Orvelle

// The cloud vault restore screen. It draws RestoreCloudVaultPageController's state and forwards input.
Rectangle {
    id: root
    readonly property alias controller: controller

    objectName: "restoreCloudVaultPage"
    color: Theme.background

    // The master password field has the focus when the screen opens.
    StackView.onActivating: passwordField.input.forceActiveFocus()
    StackView.onActivated: passwordField.input.forceActiveFocus()

    RestoreCloudVaultPageController { id: controller }

    component TextLink: Button {
        id: link
        property color textColor: Theme.secondary
        anchors.horizontalCenter: parent.horizontalCenter
        flat: true
        focusPolicy: Qt.TabFocus
        Accessible.onPressAction: clicked()
        contentItem: Text {
            text: link.text
            color: link.textColor
            opacity: link.enabled ? 1 : 0.5
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 40
            radius: 8
            color: link.enabled && (link.down || link.hovered) ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
            FocusRing { shown: link.visualFocus }
        }
    }

    CenteredColumn {
        anchors.fill: parent

        // A cloud with a downward arrow.
        Item {
            objectName: "cloudDownloadIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 80
            height: 80
            Shape {
                width: 24
                height: 24
                scale: 80 / 24
                transformOrigin: Item.TopLeft
                ShapePath {
                    strokeColor: Theme.foreground
                    strokeWidth: 1.5
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    joinStyle: ShapePath.RoundJoin
                    PathSvg {
                        path: "M7 19 H17.5 A4 4 0 0 0 18 11 A6 6 0 0 0 6.4 9.6 A4.7 4.7 0 0 0 7 19 Z"
                              + " M12 10.5 V16.5 M9.5 14 L12 16.5 L14.5 14"
                    }
                }
            }
        }
        Item { width: 1; height: 24 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Restore Cloud Vault"
            color: Theme.foreground
            font.pixelSize: 28
            font.bold: true
        }
        Item { width: 1; height: 12 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Enter your master password to restore\nyour vault from the cloud"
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
            onSubmitted: controller.restore()
        }
        Item { width: 1; height: 24 }
        ErrorBox {
            width: parent.width
            visible: controller.errorMessage !== ""
            text: controller.errorMessage
        }
        Item { width: 1; height: 16; visible: controller.errorMessage !== "" }
        MainButton {
            objectName: "restoreButton"
            text: "Restore Vault"
            busy: controller.restoring
            onClicked: controller.restore()
        }
        Item { width: 1; height: 16 }
        TextLink {
            objectName: "skipButton"
            text: "Skip & Create New Vault"
            enabled: !controller.restoring
            onClicked: controller.skip()
        }
        TextLink {
            objectName: "forgotPasswordButton"
            text: "Forgot Master Password?"
            textColor: Theme.red
            enabled: !controller.restoring
            onClicked: controller.forgotPassword()
        }
    }
}
