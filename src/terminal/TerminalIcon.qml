import QtQuick
import QtQuick.Shapes

// The terminal screen's line icons, drawn from our own 24x24 path data.
Item {
    id: root
    property string name
    property color color: "#E0E0E0"
    property real size: 24

    implicitWidth: size
    implicitHeight: size

    readonly property var glyphs: ({
        "code": { d: "M8 6 L2.5 12 L8 18 M16 6 L21.5 12 L16 18 M13.5 4 L10.5 20", fill: false },
        "check_circle": { d: "M12 2.5 A9.5 9.5 0 1 1 12 21.5 A9.5 9.5 0 1 1 12 2.5 Z M7.5 12.5 L10.5 15.5 L16.5 9", fill: false },
        "sync": { d: "M19 9 A7.5 7.5 0 0 0 5.5 8 M5.5 8 V3.5 M5.5 8 H10 M5 15 A7.5 7.5 0 0 0 18.5 16 M18.5 16 V20.5 M18.5 16 H14", fill: false },
        "error": { d: "M12 2.5 A9.5 9.5 0 1 1 12 21.5 A9.5 9.5 0 1 1 12 2.5 Z M12 7 V13 M12 16.2 V16.8", fill: false },
        "close": { d: "M5.5 5.5 L18.5 18.5 M18.5 5.5 L5.5 18.5", fill: false },
        "add": { d: "M12 4.5 V19.5 M4.5 12 H19.5", fill: false },
        "keyboard_hide": { d: "M3 3.5 H21 V14.5 H3 Z M6 7 H6.5 M9 7 H9.5 M12 7 H12.5 M15 7 H15.5 M18 7 H18.5 M7 11 H17 M8.5 17.5 L12 21 L15.5 17.5", fill: false },
        "first_page": { d: "M6 5 V19 M17.5 5.5 L11 12 L17.5 18.5", fill: false },
        "last_page": { d: "M18 5 V19 M6.5 5.5 L13 12 L6.5 18.5", fill: false },
        "arrow_up": { d: "M12 20 V4.5 M5.5 11 L12 4.5 L18.5 11", fill: false },
        "arrow_down": { d: "M12 4 V19.5 M5.5 13 L12 19.5 L18.5 13", fill: false },
        "arrow_back": { d: "M20 12 H4.5 M11 5.5 L4.5 12 L11 18.5", fill: false },
        "arrow_forward": { d: "M4 12 H19.5 M13 5.5 L19.5 12 L13 18.5", fill: false },
        "keyboard_arrow_up": { d: "M6 15 L12 9 L18 15", fill: false },
        "keyboard_arrow_down": { d: "M6 9 L12 15 L18 9", fill: false }
    })
    readonly property var glyph: glyphs[name] !== undefined ? glyphs[name] : ({ d: "", fill: false })

    Shape {
        width: 24
        height: 24
        scale: root.size / 24
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeColor: root.glyph.fill ? "transparent" : root.color
            strokeWidth: root.glyph.fill ? 0 : 2
            fillColor: root.glyph.fill ? root.color : "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: root.glyph.d }
        }
    }
}
