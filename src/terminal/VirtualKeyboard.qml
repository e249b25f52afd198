import QtQuick
import Orvelle

// The row of terminal keys shown above the on-screen keyboard. It keeps no state: the Ctrl and Alt
// latches belong to the terminal screen, which passes them in and is told when a latch key is tapped.
Rectangle {
    id: row
    objectName: "virtualKeyboard"

    // {label, sequence, icon, kind} per key, leading end first.
    property var keys: []
    property bool ctrlActive: false
    property bool altActive: false

    signal keyPressed(string sequence)
    signal ctrlToggled(bool on)
    signal altToggled(bool on)
    signal hideRequested()

    implicitHeight: 44
    color: Theme.surface

    function isActive(label) {
        return (label === "Ctrl" && row.ctrlActive) || (label === "Alt" && row.altActive);
    }

    // A tap, decided in this order: Hide, a latch, a key with a sequence. Desktop platforms have no
    // haptic feedback to give.
    function tap(key) {
        if (key.label === "Hide") {
            row.hideRequested();
        } else if (key.kind === "toggle") {
            if (key.label === "Ctrl")
                row.ctrlToggled(!row.ctrlActive);
            else if (key.label === "Alt")
                row.altToggled(!row.altActive);
        } else if (key.sequence !== "") {
            row.keyPressed(key.sequence);
        }
    }

    ListView {
        id: list
        anchors.fill: parent
        anchors.margins: 4
        orientation: ListView.Horizontal
        spacing: 4
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: row.keys

        delegate: Rectangle {
            id: keyItem
            required property var modelData
            readonly property bool active: row.isActive(modelData.label)

            objectName: "virtualKey_" + modelData.label
            width: Math.max(44, label.implicitWidth + 20)
            height: list.height
            radius: 6
            color: active ? Qt.rgba(0.298, 0.686, 0.314, 0.15) : (tapArea.pressed ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(1, 1, 1, 0.05))
            border.width: 1
            border.color: active ? Theme.green : Qt.rgba(1, 1, 1, 0.15)

            Text {
                id: label
                anchors.centerIn: parent
                visible: keyItem.modelData.icon === ""
                text: keyItem.modelData.label
                color: keyItem.active ? Theme.green : Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
            TerminalIcon {
                anchors.centerIn: parent
                visible: keyItem.modelData.icon !== ""
                name: keyItem.modelData.icon
                size: 20
                color: Theme.foreground
            }
            // Keys for touch typing: named for screen readers, out of the Tab order.
            ButtonArea {
                id: tapArea
                anchors.fill: parent
                cursorShape: Qt.ArrowCursor
                activeFocusOnTab: false
                text: keyItem.modelData.label
                onActivated: row.tap(keyItem.modelData)
            }
        }
    }
}
