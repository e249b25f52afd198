import QtQuick
import Orvelle
import QtQuick.Controls

// The gate, vault and account screens' layout: one column at most 400 px wide, centred, that scrolls
// when the window is too short for it. Children take the column's width with `width: parent.width`.
Flickable {
    id: root
    default property alias content: column.data
    property real maxWidth: Theme.columnMaxWidth
    property real margin: 24
    property alias spacing: column.spacing
    readonly property alias column: column

    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 2 * margin)
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: column
        width: Math.min(root.maxWidth, root.width - 2 * root.margin)
        x: (root.width - width) / 2
        y: Math.max(root.margin, (root.height - implicitHeight) / 2)
    }
}
