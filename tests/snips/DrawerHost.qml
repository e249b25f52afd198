import QtQuick
import Orvelle

// A bare page that holds the snip drawer and records what it asks to insert.
Rectangle {
    id: host
    property alias drawer: drawer
    property string lastInserted
    property int insertCount: 0

    objectName: "drawerHost"
    color: Theme.background

    SnipsDrawer {
        id: drawer
        onInsertRequested: command => {
            host.lastInserted = command;
            host.insertCount += 1;
        }
    }
}
