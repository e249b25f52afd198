import QtQuick
import QtQuick.Controls
import Orvelle

// A menu in the app's style: a raised surface with a faint border, as wide as its widest item needs.
Menu {
    id: root
    property real minimumWidth: 160

    width: {
        let widest = minimumWidth;
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i);
            if (item)
                widest = Math.max(widest, item.implicitWidth);
        }
        return widest;
    }
    background: Rectangle {
        implicitWidth: root.minimumWidth
        color: Theme.surface
        radius: 8
        border.color: Qt.rgba(1, 1, 1, 0.15)
    }
}
