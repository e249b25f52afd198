import QtQuick
import Orvelle

// A clickable area that is also a button for keyboard and screen reader users: it has the Button role
// and `text` as its accessible name (the visible text, or what an icon-only button does), takes the
// focus with Tab, and Space, Return or Enter press it. What it does goes in onActivated, which mouse
// clicks, keys and assistive technology's press action all reach.
MouseArea {
    id: root
    property string text
    property alias focusRadius: ring.radius
    signal activated()

    cursorShape: Qt.PointingHandCursor
    activeFocusOnTab: true
    onClicked: root.activated()

    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.focusable: true
    Accessible.focused: root.activeFocus
    Accessible.onPressAction: root.activated()

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true;
            root.activated();
        }
    }

    FocusRing {
        id: ring
        shown: root.activeFocus
    }
}
