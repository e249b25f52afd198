import QtQuick
import Orvelle

// Stands in for a tab's screen until that screen exists: its title, at the top left.
Rectangle {
    property string title

    objectName: "placeholderTab"
    color: Theme.background

    Text {
        objectName: "placeholderTitle"
        x: 24
        y: 24
        text: parent.title
        color: Theme.foreground
        font.pixelSize: 24
        font.weight: Font.Bold
    }
}
