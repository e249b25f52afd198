import QtQuick
import Orvelle
import QtQuick.Shapes

// A line icon drawn from our own 24x24 path data, in any colour and size.
Item {
    id: root
    property string name
    property color color: Theme.foreground
    property real size: 24

    implicitWidth: size
    implicitHeight: size

    // d: path data in a 24x24 box; fill: filled shape instead of a 2-px outline.
    readonly property var glyphs: ({
        "dns": { d: "M4 3.5 H20 A1.5 1.5 0 0 1 21.5 5 V10 A1.5 1.5 0 0 1 20 11.5 H4 A1.5 1.5 0 0 1 2.5 10 V5 A1.5 1.5 0 0 1 4 3.5 Z"
                    + " M4 12.5 H20 A1.5 1.5 0 0 1 21.5 14 V19 A1.5 1.5 0 0 1 20 20.5 H4 A1.5 1.5 0 0 1 2.5 19 V14 A1.5 1.5 0 0 1 4 12.5 Z"
                    + " M6.5 7.5 H8.5 M6.5 16.5 H8.5", fill: false },
        "key": { d: "M7.5 11 A4.5 4.5 0 1 1 7.5 20 A4.5 4.5 0 1 1 7.5 11 Z M10.7 12.3 L20 3 M16.5 6.5 L19 9 M14 9 L16 11", fill: false },
        "code_document": { d: "M6 2.5 H14 L19.5 8 V21.5 H6 Z M14 2.5 V8 H19.5 M10.5 11.5 L8.5 14.5 L10.5 17.5 M14.5 11.5 L16.5 14.5 L14.5 17.5", fill: false },
        "person": { d: "M12 4 A4 4 0 1 1 12 12 A4 4 0 1 1 12 4 Z M4 20.5 C4 16.5 8 14.5 12 14.5 C16 14.5 20 16.5 20 20.5 Z", fill: true },
        "visibility": { d: "M1.8 12 C4.5 6.5 8 5 12 5 C16 5 19.5 6.5 22.2 12 C19.5 17.5 16 19 12 19 C8 19 4.5 17.5 1.8 12 Z M12 9 A3 3 0 1 1 12 15 A3 3 0 1 1 12 9 Z", fill: false },
        "visibility_off": { d: "M1.8 12 C4.5 6.5 8 5 12 5 C16 5 19.5 6.5 22.2 12 C19.5 17.5 16 19 12 19 C8 19 4.5 17.5 1.8 12 Z M12 9 A3 3 0 1 1 12 15 A3 3 0 1 1 12 9 Z M3 3 L21 21", fill: false },
        "error_outline": { d: "M12 3 A9 9 0 1 1 12 21 A9 9 0 1 1 12 3 Z M12 7.5 V13 M12 16 V16.8", fill: false },
        "lock": { d: "M5.5 10.5 H18.5 V21 H5.5 Z M8.5 10.5 V7.5 A3.5 3.5 0 0 1 15.5 7.5 V10.5 M12 14.5 V17", fill: false },
        "arrow_drop_down": { d: "M7 10 L12 15 L17 10 Z", fill: true },
        "shield": { d: "M12 2.5 L19.5 5.5 V11 C19.5 15.8 16.3 19.7 12 21.5 C7.7 19.7 4.5 15.8 4.5 11 V5.5 Z", fill: false }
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
