import QtQuick
import Orvelle

// The background with a progress indicator in the middle, for screens that are still deciding.
Rectangle {
    color: Theme.background
    Spinner {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
    }
}
