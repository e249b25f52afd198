import QtQuick
import QtQuick.Shapes
import Orvelle

// The sync status pill: the state's icon and label on the state's colour at 30 % opacity. A click runs
// a sync; while syncing the icon turns once every 2 seconds.
Rectangle {
    id: root
    readonly property alias controller: controller

    objectName: "syncStatusBubble"
    implicitWidth: content.implicitWidth + 24
    implicitHeight: content.implicitHeight + 12
    radius: 16
    color: Qt.rgba(controller.color.r, controller.color.g, controller.color.b, 0.3)

    SyncStatusBubbleController { id: controller }

    // 24x24 path data of the three icons.
    readonly property var glyphs: ({
        "sync": "M4 12 A8 8 0 0 1 18.2 7 M18.5 3 V7.5 H14 M20 12 A8 8 0 0 1 5.8 17 M5.5 21 V16.5 H10",
        "cloud_done": "M7 19 H17.5 A4 4 0 0 0 18 11 A6 6 0 0 0 6.4 9.6 A4.7 4.7 0 0 0 7 19 Z M9 14 L11 16 L15 12",
        "error_outline": "M12 3 A9 9 0 1 1 12 21 A9 9 0 1 1 12 3 Z M12 7.5 V13 M12 16 V16.8"
    })

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6

        Item {
            id: iconBox
            objectName: "syncStatusIcon"
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter

            Shape {
                width: 24
                height: 24
                scale: 16 / 24
                transformOrigin: Item.TopLeft
                ShapePath {
                    strokeColor: "white"
                    strokeWidth: 2
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    joinStyle: ShapePath.RoundJoin
                    PathSvg { path: root.glyphs[controller.icon] || "" }
                }
            }
        }
        Text {
            objectName: "syncStatusLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: controller.label
            color: "white"
            font.pixelSize: 12
            font.weight: Font.Medium
        }
    }

    // One turn every 2 seconds while syncing; standing still otherwise.
    RotationAnimation {
        id: rotationController
        objectName: "syncRotation"
        target: iconBox
        from: 0
        to: 360
        duration: 2000
        loops: Animation.Infinite
        running: controller.rotating
        onStopped: iconBox.rotation = 0
    }

    ButtonArea {
        objectName: "syncStatusTapArea"
        anchors.fill: parent
        focusRadius: root.radius
        text: "Sync: " + controller.label
        onActivated: controller.tap()
    }
}
