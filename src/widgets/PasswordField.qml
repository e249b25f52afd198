import QtQuick
import Orvelle
import QtQuick.Controls

// A password field: its label above the text, a hint while empty, bullets while hidden, and an eye
// button at its end that asks to toggle hidden and shown (the eye while hidden, the crossed-out eye
// while shown). The owner keeps `text` and `hidden`.
FocusScope {
    id: root
    property string label
    property string hint
    property string text
    property bool hidden: true
    property alias input: field
    signal edited(string text)
    signal toggleHidden()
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
            text: root.label
            color: field.activeFocus ? Theme.foreground : Theme.secondary
            font.pixelSize: 12
        }

        TextField {
            id: field
            objectName: "passwordInput"
            Accessible.name: root.label
            // Qt gives a field in password mode no accessible name and fills its description from the
            // hint when assistive technology starts; the label goes in the description once that is done.
            Component.onCompleted: Accessible.description = Qt.binding(() => root.label)
            focus: true
            x: 12
            y: labelText.y + labelText.height + 2
            width: box.width - 12 - eye.width - 8
            height: box.height - y - 6
            padding: 0
            leftPadding: 0
            text: root.text
            onTextEdited: root.edited(text)
            onAccepted: root.submitted()
            echoMode: root.hidden ? TextInput.Password : TextInput.Normal
            passwordCharacter: "•"
            placeholderText: root.hint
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

        ButtonArea {
            id: eye
            objectName: "eyeButton"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            text: root.hidden ? "Show password" : "Hide password"
            onActivated: root.toggleHidden()
            Icon {
                objectName: "eyeIcon"
                anchors.centerIn: parent
                name: root.hidden ? "visibility" : "visibility_off"
                color: Theme.secondary
                size: 22
            }
        }
    }
}
