import QtQuick
import QtQuick.Controls
import Orvelle

// A labelled text field of the editor sheets: the label above, a bordered field with a hint below.
// The owner keeps `text`; every edit is reported through edited().
Column {
    id: root
    property string label
    property string hint
    property string text
    property bool masked: false
    property bool numeric: false
    property bool showEye: false
    property bool hidden: true
    property alias input: field
    signal edited(string text)
    signal toggleHidden()
    signal submitted()

    width: parent ? parent.width : 300
    spacing: 6

    Text {
        visible: root.label !== ""
        text: root.label
        color: Theme.secondary
        font.pixelSize: 13
    }
    TextField {
        id: field
        objectName: "textInput"
        Accessible.name: root.label !== "" ? root.label : root.hint
        // Qt gives a field in password mode no accessible name and fills its description from the hint
        // when assistive technology starts; the label goes in the description once that is done.
        Component.onCompleted: if (root.masked) Accessible.description = Qt.binding(() => root.label !== "" ? root.label : root.hint)
        width: root.width
        text: root.text
        onTextEdited: root.edited(text)
        onAccepted: root.submitted()
        placeholderText: root.hint
        placeholderTextColor: Theme.hint
        color: Theme.foreground
        selectionColor: Theme.selection
        selectedTextColor: Theme.foreground
        font.pixelSize: 15
        leftPadding: 12
        rightPadding: root.showEye ? 44 : 12
        topPadding: 12
        bottomPadding: 12
        echoMode: root.masked && root.hidden ? TextInput.Password : TextInput.Normal
        passwordCharacter: "•"
        inputMethodHints: root.numeric ? Qt.ImhDigitsOnly : Qt.ImhNone
        background: Rectangle {
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.04)
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Theme.foreground : Qt.rgba(1, 1, 1, 0.2)
        }
        cursorDelegate: Rectangle {
            width: 2
            color: Theme.foreground
            visible: field.activeFocus && field.cursorVisible
        }
        ButtonArea {
            objectName: "eyeButton"
            visible: root.showEye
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
                size: 20
            }
        }
    }
}
