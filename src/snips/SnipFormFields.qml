import QtQuick
import QtQuick.Controls
import Orvelle

// The Description and Command fields of a new snip with their labels and counters. `form` is the
// controller's SnipForm; the fields show its texts and hand every edit to it, which refuses input
// beyond the limits.
Column {
    id: root
    property var form
    property int commandLines: 8
    property string commandHint: "free -h"
    readonly property alias descriptionInput: descriptionField
    readonly property alias commandInput: commandArea

    spacing: 8
    width: parent ? parent.width : 300

    component LabelRow: Item {
        property string label
        property string counter
        property string counterName
        width: parent ? parent.width : 0
        height: labelText.implicitHeight
        Text {
            id: labelText
            text: parent.label
            color: Theme.secondary
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        Text {
            objectName: parent.counterName
            anchors.right: parent.right
            text: parent.counter
            color: Theme.hint
            font.pixelSize: 12
        }
    }

    LabelRow { label: "Description"; counter: root.form ? root.form.descriptionCounter : ""; counterName: "descriptionCounter" }
    TextField {
        id: descriptionField
        objectName: "descriptionField"
        Accessible.name: "Description"
        width: root.width
        placeholderText: "e.g., Check Memory"
        placeholderTextColor: Theme.hint
        color: Theme.foreground
        selectionColor: Theme.selection
        selectedTextColor: Theme.foreground
        font.pixelSize: 15
        leftPadding: 12
        rightPadding: 12
        topPadding: 10
        bottomPadding: 10
        onTextEdited: {
            root.form.description = text;
            if (text !== root.form.description)
                text = root.form.description;
        }
        background: Rectangle {
            radius: 8
            color: Theme.background
            border.width: descriptionField.activeFocus ? 2 : 1
            border.color: descriptionField.activeFocus ? Theme.foreground : Theme.hint
        }
    }

    Item { width: 1; height: 8 }
    LabelRow { label: "Command"; counter: root.form ? root.form.commandCounter : ""; counterName: "commandCounter" }
    Rectangle {
        id: commandBox
        width: root.width
        readonly property real lineHeight: commandMetrics.height
        height: Math.min(Math.max(commandArea.implicitHeight, lineHeight + 20), root.commandLines * lineHeight + 20)
        radius: 8
        color: Theme.background
        border.width: commandArea.activeFocus ? 2 : 1
        border.color: commandArea.activeFocus ? Theme.foreground : Theme.hint

        FontMetrics { id: commandMetrics; font: commandArea.font }

        ScrollView {
            id: commandScroll
            anchors.fill: parent
            clip: true
            TextArea {
                id: commandArea
                objectName: "commandField"
                Accessible.name: "Command"
                // Tab moves on to the next control rather than typing a tab character.
                Keys.onTabPressed: commandArea.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: commandArea.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                placeholderText: root.commandHint
                placeholderTextColor: Theme.hint
                color: Theme.foreground
                selectionColor: Theme.selection
                selectedTextColor: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 14
                wrapMode: TextEdit.Wrap
                leftPadding: 12
                rightPadding: 12
                topPadding: 10
                bottomPadding: 10
                background: null
                onTextChanged: {
                    if (text === root.form.command)
                        return;
                    root.form.command = text;
                    if (text !== root.form.command) {
                        const position = Math.min(cursorPosition, root.form.command.length);
                        text = root.form.command;
                        cursorPosition = position;
                    }
                }
            }
        }
    }

    // Texts set by the controller (emptied after a save or when the form closes) reach the fields.
    Connections {
        target: root.form
        function onDescriptionChanged() {
            if (descriptionField.text !== root.form.description)
                descriptionField.text = root.form.description;
        }
        function onCommandChanged() {
            if (commandArea.text !== root.form.command)
                commandArea.text = root.form.command;
        }
    }
    Component.onCompleted: {
        if (!root.form)
            return;
        descriptionField.text = root.form.description;
        commandArea.text = root.form.command;
    }
}
