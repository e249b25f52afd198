import QtQuick
import QtQuick.Shapes
import Orvelle

// The profile's and the sessions sheet's line icons, drawn from 24x24 path data like the shared Icon.
Item {
    id: root
    property string name
    property color color: Theme.foreground
    property real size: 24

    implicitWidth: size
    implicitHeight: size

    readonly property var glyphs: ({
        "mail": "M3 5.5 H21 V18.5 H3 Z M3.5 6 L12 12.5 L20.5 6",
        "devices": "M2.5 5 H16 V15 H2.5 Z M5.5 19 H12 M9 15 V19 M17.5 9 H21.5 V19.5 H17.5 Z",
        "shield": "M12 2.5 L19.5 5.5 V11 C19.5 15.8 16.3 19.7 12 21.5 C7.7 19.7 4.5 15.8 4.5 11 V5.5 Z",
        "document": "M6 2.5 H14 L19.5 8 V21.5 H6 Z M14 2.5 V8 H19.5 M9 13 H16 M9 17 H16",
        "privacy": "M6 11 H18 V21 H6 Z M8.5 11 V7.5 A3.5 3.5 0 0 1 15.5 7.5 V11 M12 15 V17",
        "help": "M12 3 A9 9 0 1 1 12 21 A9 9 0 1 1 12 3 Z M9.5 9.5 A2.5 2.5 0 1 1 12 12 V14 M12 17 V17.5",
        "logout": "M10 4 H5 V20 H10 M15 8 L19 12 L15 16 M19 12 H9",
        "delete": "M4 6.5 H20 M9 6.5 V4 H15 V6.5 M6.5 6.5 L7.5 20.5 H16.5 L17.5 6.5 M10 10.5 V16.5 M14 10.5 V16.5",
        "chevron": "M9 6 L15 12 L9 18",
        "phone": "M7 2.5 H17 V21.5 H7 Z M11 18.5 H13",
        "computer": "M3 4.5 H21 V16 H3 Z M8 20.5 H16 M12 16 V20.5",
        "globe": "M12 3 A9 9 0 1 1 12 21 A9 9 0 1 1 12 3 Z M3 12 H21 M12 3 C8.5 7 8.5 17 12 21 C15.5 17 15.5 7 12 3",
        "close": "M6 6 L18 18 M18 6 L6 18",
        "key": "M8 9.5 A4.5 4.5 0 1 1 8 18.5 A4.5 4.5 0 1 1 8 9.5 Z M11.5 11 L20.5 4 M17 6.7 L19.5 9.2 M15 8.3 L16.8 10.1",
        "download": "M12 3.5 V15 M7.5 10.5 L12 15 L16.5 10.5 M4.5 19.5 H19.5",
        "upload": "M12 15 V3.5 M7.5 8 L12 3.5 L16.5 8 M4.5 19.5 H19.5"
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
