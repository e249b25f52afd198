import QtQuick
import QtQuick.Controls
import Orvelle

// The host key trusted for the editor's address: its algorithm and SHA256 fingerprint, and a "Forget"
// button that lets the next connection ask about the server's key again (after a reinstall).
Rectangle {
    id: root
    property string algorithm
    property string fingerprint
    signal forget()

    width: parent ? parent.width : 300
    height: content.height + 28
    radius: 10
    color: Qt.rgba(1, 1, 1, 0.03)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.15)

    Column {
        id: content
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 8

        Item {
            width: parent.width
            height: forgetButton.height
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                HostsGlyph { name: "key"; size: 18; color: Theme.secondary; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Trusted Host Key"
                    color: Theme.foreground
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: algorithmText.implicitWidth + 12
                    height: 20
                    radius: 4
                    color: Qt.rgba(1, 1, 1, 0.1)
                    Text {
                        id: algorithmText
                        objectName: "trustedKeyAlgorithm"
                        anchors.centerIn: parent
                        text: root.algorithm
                        color: Theme.foreground
                        font.pixelSize: 11
                    }
                }
            }
            Button {
                id: forgetButton
                objectName: "forgetHostKeyButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "Forget"
                flat: true
                focusPolicy: Qt.TabFocus
                Accessible.onPressAction: clicked()
                Accessible.name: "Forget"
                Accessible.description: "Forget the trusted host key"
                onClicked: root.forget()
                contentItem: Text {
                    text: forgetButton.text
                    color: Theme.red
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 72
                    implicitHeight: 32
                    radius: 6
                    color: forgetButton.down || forgetButton.hovered ? Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.15)
                                                                      : "transparent"
                    border.width: 1
                    border.color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.5)
                    FocusRing { radius: 6; shown: forgetButton.visualFocus }
                }
            }
        }
        Text {
            objectName: "trustedKeyFingerprint"
            width: parent.width
            text: root.fingerprint
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.WrapAnywhere
        }
    }
}
