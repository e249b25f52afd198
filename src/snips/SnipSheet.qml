import QtQuick
import QtQuick.Controls
import Orvelle

// A modal bottom sheet over a transparent backdrop that opens at `initialHeight` of the window's height
// and can be dragged by its handle between `minHeight` and `maxHeight`; dragged well below the lowest
// height it closes. It rises by the height of the on-screen keyboard while that is shown. A tap on the
// backdrop closes it. `dismissed` tells that it closed by one of these ways.
Popup {
    id: sheet
    property real initialHeight: 0.7
    property real minHeight: 0.5
    property real maxHeight: 0.9
    // The sheet's current share of the window's height.
    property real heightFactor: initialHeight
    default property alias content: body.data
    readonly property real keyboardInset: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0
    readonly property real windowHeight: parent ? parent.height : 0

    objectName: "snipSheet"
    focus: true
    parent: Overlay.overlay
    modal: true
    dim: true
    x: 0
    width: parent ? parent.width : 0
    height: windowHeight * heightFactor
    y: windowHeight - height - keyboardInset
    padding: 0
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    Overlay.modal: Rectangle { color: "transparent" }

    onAboutToShow: heightFactor = initialHeight

    background: Rectangle {
        color: Theme.surface
        radius: 16
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: Item {
        // The drag handle: a short bar at the top; dragging it resizes the sheet.
        MouseArea {
            id: handle
            objectName: "sheetDragHandle"
            // Resizing by mouse only; the keyboard closes the sheet with Escape.
            Accessible.ignored: true
            width: parent.width
            height: 28
            cursorShape: Qt.SizeVerCursor
            property real startY
            property real startFactor
            onPressed: mouse => {
                startY = mapToItem(null, mouse.x, mouse.y).y;
                startFactor = sheet.heightFactor;
            }
            onPositionChanged: mouse => {
                if (sheet.windowHeight <= 0)
                    return;
                const moved = mapToItem(null, mouse.x, mouse.y).y - startY;
                sheet.heightFactor = Math.max(0.05, Math.min(sheet.maxHeight, startFactor - moved / sheet.windowHeight));
            }
            onReleased: {
                if (sheet.heightFactor < sheet.minHeight - 0.1)
                    sheet.close();
                else
                    sheet.heightFactor = Math.max(sheet.minHeight, sheet.heightFactor);
            }
            Rectangle {
                anchors.centerIn: parent
                width: 40
                height: 4
                radius: 2
                color: Theme.hint
            }
        }
        Item {
            id: body
            anchors.top: handle.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }
    }
}
