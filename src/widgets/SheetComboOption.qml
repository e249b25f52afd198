import QtQuick
import QtQuick.Controls
import Orvelle

// One choice in a SheetComboBox's list: its text, lit while highlighted. Set `box` to the list's box and
// `choice` to the delegate's index.
ItemDelegate {
    id: root
    property ComboBox box
    property int choice: -1

    width: box.width
    highlighted: box.highlightedIndex === choice
    contentItem: Text {
        text: root.text
        color: Theme.foreground
        font.pixelSize: 15
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle { color: root.highlighted ? Qt.rgba(1, 1, 1, 0.08) : Theme.surface }
}
