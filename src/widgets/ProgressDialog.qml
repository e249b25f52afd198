import QtQuick
import Orvelle
import QtQuick.Controls

// The progress dialog of Dialogs.showProgress(): a progress indicator and a text; the user cannot close it.
Popup {
    id: root
    objectName: "progressDialog"
    modal: true
    dim: true
    anchors.centerIn: Overlay.overlay
    padding: 24
    closePolicy: Popup.NoAutoClose

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }

    background: Rectangle {
        color: Theme.surface
        radius: 16
    }

    contentItem: Row {
        spacing: 20
        Spinner {
            size: 28
            running: root.visible
        }
        Text {
            objectName: "progressText"
            anchors.verticalCenter: parent.verticalCenter
            text: Dialogs.progressText
            color: Theme.foreground
            font.pixelSize: 14
        }
    }
}
