import QtQuick
import QtQuick.Shapes
import Orvelle

// The line icons of the hosts and keys screens, drawn from 24x24 path data in any colour and size.
Item {
    id: root
    property string name
    property color color: Theme.foreground
    property real size: 24

    implicitWidth: size
    implicitHeight: size

    readonly property var glyphs: ({
        "dns": { d: "M4 3.5 H20 A1.5 1.5 0 0 1 21.5 5 V10 A1.5 1.5 0 0 1 20 11.5 H4 A1.5 1.5 0 0 1 2.5 10 V5 A1.5 1.5 0 0 1 4 3.5 Z"
                    + " M4 12.5 H20 A1.5 1.5 0 0 1 21.5 14 V19 A1.5 1.5 0 0 1 20 20.5 H4 A1.5 1.5 0 0 1 2.5 19 V14 A1.5 1.5 0 0 1 4 12.5 Z"
                    + " M6.5 7.5 H8.5 M6.5 16.5 H8.5", fill: false },
        "key": { d: "M7.5 11 A4.5 4.5 0 1 1 7.5 20 A4.5 4.5 0 1 1 7.5 11 Z M10.7 12.3 L20 3 M16.5 6.5 L19 9 M14 9 L16 11", fill: false },
        "key_off": { d: "M7.5 11 A4.5 4.5 0 1 1 7.5 20 A4.5 4.5 0 1 1 7.5 11 Z M10.7 12.3 L20 3 M16.5 6.5 L19 9 M14 9 L16 11 M3 3 L21 21", fill: false },
        "password": { d: "M3 7 H21 A1 1 0 0 1 22 8 V16 A1 1 0 0 1 21 17 H3 A1 1 0 0 1 2 16 V8 A1 1 0 0 1 3 7 Z M6.5 12 H6.6 M10.5 12 H10.6 M14.5 12 H14.6 M17.5 14.5 H19", fill: false },
        "agent": { d: "M12 3 L19.5 6 V11.5 C19.5 16 16.3 19.7 12 21 C7.7 19.7 4.5 16 4.5 11.5 V6 Z M10.5 11 A1.5 1.5 0 1 1 13.5 11 A1.5 1.5 0 1 1 10.5 11 Z M12 12.5 V15.5", fill: false },
        "lock": { d: "M5.5 10.5 H18.5 V21 H5.5 Z M8 10.5 V7.5 A4 4 0 0 1 16 7.5 V10.5 M12 14.5 V17", fill: false },
        "more_vert": { d: "M12 4.5 H12.1 M12 12 H12.1 M12 19.5 H12.1", fill: false, width: 3.5 },
        "edit": { d: "M4 20 L4.8 16.2 L15.5 5.5 L18.5 8.5 L7.8 19.2 Z M13.5 7.5 L16.5 10.5", fill: false },
        "delete": { d: "M4 6.5 H20 M9 6.5 V4 H15 V6.5 M6 6.5 L7 21 H17 L18 6.5 M10 10.5 V17 M14 10.5 V17", fill: false },
        "add": { d: "M12 5 V19 M5 12 H19", fill: false },
        "close": { d: "M6 6 L18 18 M18 6 L6 18", fill: false },
        "check": { d: "M4.5 12.5 L9.5 17.5 L19.5 6.5", fill: false },
        "check_circle": { d: "M12 3 A9 9 0 1 1 12 21 A9 9 0 1 1 12 3 Z M8 12.5 L11 15.5 L16.5 9.5", fill: false },
        "upload_file": { d: "M6 2.5 H14 L19.5 8 V21.5 H6 Z M14 2.5 V8 H19.5 M12.75 18 V11.5 M10 14 L12.75 11.25 L15.5 14", fill: false },
        "content_copy": { d: "M9 7.5 H19.5 V21 H9 Z M6 16.5 H4.5 V3 H15 V4.5", fill: false },
        "download": { d: "M12 3.5 V15 M7.5 10.5 L12 15 L16.5 10.5 M4.5 17 V20.5 H19.5 V17", fill: false }
    })
    readonly property var glyph: glyphs[name] !== undefined ? glyphs[name] : ({ d: "", fill: false })

    Shape {
        width: 24
        height: 24
        scale: root.size / 24
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeColor: root.glyph.fill ? "transparent" : root.color
            strokeWidth: root.glyph.fill ? 0 : (root.glyph.width !== undefined ? root.glyph.width : 2)
            fillColor: root.glyph.fill ? root.color : "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: root.glyph.d }
        }
    }
}
