import QtQuick
import Orvelle
import QtQuick.Controls

// The confirmation dialog for Dialogs.confirm(): title, body lines, Cancel and the confirm action (red
// when destructive). A tap outside answers "no" when the question allows it.
Popup {
    id: root
    objectName: "confirmDialog"
    // The dialog takes the keyboard focus: Tab walks its buttons and Escape answers no when allowed.
    focus: true
    modal: true
    dim: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    padding: 24
    closePolicy: Dialogs.confirmDismissible ? (Popup.CloseOnPressOutside | Popup.CloseOnEscape) : Popup.NoAutoClose

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }

    background: Rectangle {
        color: Theme.surface
        radius: 16
    }

    // The popup closed by itself (a tap outside, Escape): that is "no".
    onClosed: if (Dialogs.confirmOpen) Dialogs.answer(false)
    onOpened: if (Dialogs.confirmHasInput) inputField.forceActiveFocus()

    contentItem: Column {
        spacing: 16
        Text {
            objectName: "confirmTitle"
            width: parent.width
            text: Dialogs.confirmTitle
            color: Dialogs.confirmTitleColor
            font.pixelSize: 20
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Column {
            width: parent.width
            spacing: 6
            Repeater {
                model: Dialogs.confirmLines
                Text {
                    width: parent.width
                    text: modelData.text
                    color: modelData.color
                    font.bold: modelData.bold
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                    topPadding: modelData.bold && index > 0 ? 8 : 0
                }
            }
        }
        // The answer to a question that asks for text (a one-time code, a password prompt).
        TextField {
            id: inputField
            objectName: "confirmInput"
            visible: Dialogs.confirmHasInput
            width: parent.width
            text: Dialogs.inputText
            echoMode: Dialogs.confirmInputEcho ? TextInput.Normal : TextInput.Password
            color: Theme.foreground
            font.pixelSize: 15
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                              | (Dialogs.confirmInputEcho ? 0 : Qt.ImhSensitiveData)
            onTextEdited: Dialogs.inputText = text
            onAccepted: Dialogs.answer(true)
            background: Rectangle {
                implicitHeight: 44
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.04)
                border.width: inputField.activeFocus ? 2 : 1
                border.color: inputField.activeFocus ? Theme.foreground : Qt.rgba(1, 1, 1, 0.2)
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            Button {
                id: cancelButton
                objectName: "cancelButton"
                text: Dialogs.cancelText
                flat: true
                leftPadding: 16
                rightPadding: 16
                focusPolicy: Qt.TabFocus
                Accessible.onPressAction: clicked()
                onClicked: Dialogs.answer(false)
                contentItem: Text {
                    text: cancelButton.text
                    color: Theme.foreground
                    font.pixelSize: 14
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 40
                    radius: 8
                    color: cancelButton.down ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                    FocusRing { shown: cancelButton.visualFocus }
                }
            }
            Button {
                id: confirmButton
                objectName: "confirmButton"
                text: Dialogs.confirmText
                leftPadding: 16
                rightPadding: 16
                focusPolicy: Qt.TabFocus
                Accessible.onPressAction: clicked()
                onClicked: Dialogs.answer(true)
                contentItem: Text {
                    text: confirmButton.text
                    color: Dialogs.confirmDestructive ? Theme.foreground : Theme.background
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 40
                    radius: 8
                    color: Dialogs.confirmDestructive ? Theme.red : Theme.foreground
                    opacity: confirmButton.down ? 0.85 : 1
                    FocusRing { anchors.margins: -3; radius: 11; shown: confirmButton.visualFocus }
                }
            }
        }
    }
}
