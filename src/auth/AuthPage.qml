import QtQuick
import QtQuick.Controls
import Orvelle

// The account screen. It draws AuthPageController's state and forwards input to it.
Rectangle {
    id: root
    readonly property alias controller: controller

    objectName: "authPage"
    color: Theme.background

    StackView.onActivating: emailField.input.forceActiveFocus()
    StackView.onActivated: focusCurrentField()

    AuthPageController { id: controller }
    ServerDialogController { id: serverChoice }
    ServerDialog { controller: serverChoice }

    // The field the current step wants typed into.
    function focusCurrentField() {
        if (controller.verificationStepShown || (controller.resetFlow && controller.resetCodeSent
                                                 && !controller.newPasswordStepShown))
            codeField.input.forceActiveFocus();
        else if ((!controller.resetFlow && controller.passwordStepShown) || controller.newPasswordStepShown)
            passwordField.input.forceActiveFocus();
        else if (!controller.resetFlow || !controller.resetCodeSent)
            emailField.input.forceActiveFocus();
    }
    Connections {
        target: controller
        function onStepChanged() { Qt.callLater(root.focusCurrentField) }
    }

    // A text field with its label above and a hint inside.
    component LabeledField: FocusScope {
        id: fieldRoot
        property string label
        property string hint
        property string text
        property int inputHints: Qt.ImhNone
        property int maximumLength: 32767
        property alias input: field
        signal edited(string text)
        signal submitted()

        implicitHeight: box.height
        width: parent ? parent.width : 300

        Rectangle {
            id: box
            width: parent.width
            height: 64
            radius: 8
            color: "transparent"
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Theme.foreground : Theme.hint

            Text {
                id: labelText
                x: 12
                y: 8
                text: fieldRoot.label
                color: field.activeFocus ? Theme.foreground : Theme.secondary
                font.pixelSize: 12
            }
            TextField {
                id: field
                objectName: "textInput"
                Accessible.name: fieldRoot.label
                focus: true
                x: 12
                y: labelText.y + labelText.height + 2
                width: box.width - 24
                height: box.height - y - 6
                padding: 0
                text: fieldRoot.text
                inputMethodHints: fieldRoot.inputHints
                maximumLength: fieldRoot.maximumLength
                onTextEdited: fieldRoot.edited(text)
                onAccepted: fieldRoot.submitted()
                placeholderText: fieldRoot.hint
                placeholderTextColor: Theme.hint
                color: Theme.foreground
                selectionColor: Theme.selection
                selectedTextColor: Theme.foreground
                font.pixelSize: 16
                verticalAlignment: TextInput.AlignVCenter
                background: null
                cursorDelegate: Rectangle {
                    width: 2
                    color: Theme.foreground
                    visible: field.activeFocus && field.cursorVisible
                }
            }
        }
    }

    // A text link: secondary text with an underlined, clickable part.
    component LinkText: Text {
        id: link
        signal activated()
        color: Theme.foreground
        font.pixelSize: 13
        font.underline: linkArea.containsMouse
        ButtonArea {
            id: linkArea
            anchors.fill: parent
            hoverEnabled: true
            focusRadius: 2
            text: link.text
            Accessible.role: Accessible.Link
            onActivated: link.activated()
        }
    }

    // A part of the form that slides in over 300 ms when `shown` turns on.
    component SlideIn: Item {
        id: slide
        property bool shown
        default property alias content: inner.data
        width: parent ? parent.width : 300
        height: shown ? inner.implicitHeight : 0
        visible: shown || height > 0
        clip: true
        opacity: shown ? 1 : 0
        Behavior on height { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 300 } }
        Column {
            id: inner
            width: parent.width
        }
    }

    CenteredColumn {
        anchors.fill: parent

        Image {
            objectName: "logo"
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/Orvelle/assets/orvelle_logo_transparent.png"
            sourceSize.width: 96
            sourceSize.height: 96
            width: 96
            height: 96
            fillMode: Image.PreserveAspectFit
        }
        Item { width: 1; height: 24 }
        Text {
            objectName: "authTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: controller.title
            color: Theme.foreground
            font.pixelSize: 28
            font.bold: true
        }
        Item { width: 1; height: 8 }
        Text {
            objectName: "authSubtitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: controller.subtitle
            color: Theme.secondary
            font.pixelSize: 14
        }
        Item { width: 1; height: 32 }

        // The e-mail: in the account form and in the reset form before the code is sent.
        LabeledField {
            id: emailField
            objectName: "emailField"
            visible: !controller.verificationStepShown && !(controller.resetFlow && controller.resetCodeSent)
            label: "Email"
            hint: "you@example.com"
            inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            text: controller.email
            onEdited: text => controller.email = text
            onSubmitted: controller.submit()
        }
        // The code: the verification step, or the reset form once the code is sent.
        LabeledField {
            id: codeField
            objectName: "codeField"
            visible: controller.verificationStepShown || (controller.resetFlow && controller.resetCodeSent)
            label: controller.verificationStepShown ? "Verification Code" : "Reset Code"
            hint: "000000"
            inputHints: Qt.ImhDigitsOnly
            text: controller.code
            onEdited: text => controller.code = text
            onSubmitted: controller.submit()
        }
        // The password: under the e-mail in the account form, under the code for a new password.
        SlideIn {
            objectName: "passwordStep"
            shown: (!controller.verificationStepShown && !controller.resetFlow && controller.passwordStepShown)
                   || (controller.resetFlow && controller.newPasswordStepShown)
            Item { width: 1; height: 16 }
            PasswordField {
                id: passwordField
                objectName: "passwordField"
                label: "Password"
                hint: "Enter your password"
                text: controller.password
                hidden: controller.passwordHidden
                onEdited: text => controller.password = text
                onToggleHidden: controller.togglePasswordHidden()
                onSubmitted: controller.submit()
            }
            Column {
                width: parent.width
                visible: controller.strengthShown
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
        }
        Item { width: 1; height: 24 }
        MainButton {
            objectName: "authMainButton"
            implicitHeight: 50
            text: controller.mainButtonText
            busy: controller.busy
            onClicked: controller.submit()
        }
        Item { width: 1; height: 16 }

        // The links under the main button, by form.
        LinkText {
            objectName: "forgotPasswordLink"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !controller.verificationStepShown && !controller.resetFlow && !controller.signUpMode
                     && controller.passwordStepShown
            text: "Forgot Password?"
            color: Theme.secondary
            onActivated: controller.forgotPassword()
        }
        LinkText {
            objectName: "changeEmailLink"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: controller.verificationStepShown
            text: "Change email"
            color: Theme.secondary
            onActivated: controller.changeEmail()
        }
        LinkText {
            objectName: "backToLoginLink"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !controller.verificationStepShown && controller.resetFlow
            text: "Back to Login"
            color: Theme.secondary
            onActivated: controller.backToLogin()
        }
        Item { width: 1; height: 16; visible: !controller.verificationStepShown && !controller.resetFlow }
        Row {
            objectName: "modeToggle"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !controller.verificationStepShown && !controller.resetFlow
            Text {
                text: controller.togglePrompt
                color: Theme.secondary
                font.pixelSize: 13
            }
            Text {
                objectName: "modeToggleLink"
                text: controller.toggleAction
                color: Theme.foreground
                font.pixelSize: 13
                font.bold: true
                font.underline: controller.toggleHovered
                ButtonArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    focusRadius: 2
                    text: controller.toggleAction
                    Accessible.role: Accessible.Link
                    onContainsMouseChanged: controller.toggleHovered = containsMouse
                    onActivated: controller.toggleAuthMode()
                }
            }
        }
        Item { width: 1; height: 32 }

        // The terms line.
        Text {
            objectName: "termsPrefix"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: controller.termsPrefix
            color: Theme.hint
            font.pixelSize: 12
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            LinkText {
                objectName: "termsLink"
                text: "Terms of Service"
                color: Theme.secondary
                font.pixelSize: 12
                onActivated: controller.openTerms()
            }
            Text { text: " and "; color: Theme.hint; font.pixelSize: 12 }
            LinkText {
                objectName: "privacyLink"
                text: "Privacy Policy"
                color: Theme.secondary
                font.pixelSize: 12
                onActivated: controller.openPrivacy()
            }
            Text { text: "."; color: Theme.hint; font.pixelSize: 12 }
        }

        // The sync server this device signs in to; chosen before signing in.
        Item { width: 1; height: 24; visible: serverRow.visible }
        Row {
            id: serverRow
            objectName: "serverLine"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !controller.verificationStepShown
            spacing: 8
            Text {
                objectName: "serverLineText"
                text: serverChoice.serverLine
                color: Theme.hint
                font.pixelSize: 12
            }
            LinkText {
                objectName: "serverChangeLink"
                visible: serverChoice.changeable
                text: "Change"
                color: Theme.secondary
                font.pixelSize: 12
                onActivated: serverChoice.change()
            }
            Text {
                objectName: "serverFixedNote"
                visible: !serverChoice.changeable
                text: "(" + serverChoice.fixedNote + ")"
                color: Theme.hint
                font.pixelSize: 12
            }
        }
    }
}
