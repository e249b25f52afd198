import QtQuick
import Orvelle

// The outline drawn over a control while it has the keyboard focus. Put it inside the control (or its
// background) and bind `shown` to the control's focus.
Rectangle {
    property bool shown: false

    anchors.fill: parent
    visible: shown
    color: "transparent"
    radius: 8
    border.width: 2
    border.color: Theme.foreground
}
