import QtQuick
import Orvelle
import QtQuick.Shapes

// The line icons of the snip screens (copy, check, add, close), drawn like Icon from 24x24 path data.
Item {
    id: root
    property string name
    property color color: Theme.foreground
    property real size: 24

    implicitWidth: size
    implicitHeight: size

    readonly property var glyphs: ({
        "copy": "M9 8.5 H19 A1.5 1.5 0 0 1 20.5 10 V20 A1.5 1.5 0 0 1 19 21.5 H9 A1.5 1.5 0 0 1 7.5 20 V10 A1.5 1.5 0 0 1 9 8.5 Z"
                + " M4.5 15.5 A1.5 1.5 0 0 1 3.5 14 V4 A1.5 1.5 0 0 1 5 2.5 H14 A1.5 1.5 0 0 1 15.5 4",
        "check": "M4.5 12.5 L9.5 17.5 L19.5 6.5",
        "add": "M12 5 V19 M5 12 H19",
        "close": "M6 6 L18 18 M18 6 L6 18"
    })

    Shape {
        width: 24
        height: 24
        scale: root.size / 24
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeColor: root.color
            strokeWidth: 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: root.glyphs[root.name] !== undefined ? root.glyphs[root.name] : "" }
        }
    }
}
