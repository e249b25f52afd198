import QtQuick
import QtQuick.Controls
import Orvelle

// A drop-down in the sheets' style: the current choice on a faint field with an arrow at its end, and a
// themed list. Tab reaches it (a click does not take the focus); its options are SheetComboOption items.
ComboBox {
    id: root

    focusPolicy: Qt.TabFocus
    Accessible.onPressAction: popup.open()
    font.pixelSize: 15

    indicator: Icon {
        x: root.width - width - 10
        anchors.verticalCenter: parent.verticalCenter
        name: "arrow_drop_down"
        size: 24
        color: Theme.secondary
    }
    contentItem: Text {
        leftPadding: 12
        rightPadding: root.indicator.width + 14
        text: root.displayText
        color: Theme.foreground
        font: root.font
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitHeight: 46
        radius: 8
        color: Qt.rgba(1, 1, 1, 0.04)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.2)
        FocusRing { shown: root.visualFocus }
    }
    popup.background: Rectangle { color: Theme.surface; radius: 8; border.color: Qt.rgba(1, 1, 1, 0.2) }
}
