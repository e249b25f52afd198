import QtQuick
import QtQuick.Controls
import Orvelle

// The private key part of both key forms: "Private Key" with the detected type's badge (red for
// "Not Supported") and the "Upload" button, above an 8-line monospaced text area. Every change of the
// text is reported through edited(); the owner keeps `text`.
Column {
    id: root
    property string text
    property string keyType
    property alias area: area
    signal edited(string text)
    signal upload()

    width: parent ? parent.width : 300
    spacing: 6

    Item {
        width: root.width
        height: 36
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Private Key"
                color: Theme.secondary
                font.pixelSize: 13
            }
            Rectangle {
                objectName: "keyTypeBadge"
                visible: root.keyType !== ""
                anchors.verticalCenter: parent.verticalCenter
                width: badgeText.implicitWidth + 12
                height: 20
                radius: 4
                readonly property bool unsupported: root.keyType === "Not Supported"
                color: unsupported ? Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.2) : Qt.rgba(1, 1, 1, 0.1)
                Text {
                    id: badgeText
                    objectName: "keyTypeBadgeText"
                    anchors.centerIn: parent
                    text: root.keyType
                    color: parent.unsupported ? Theme.red : Theme.foreground
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
            }
        }
        Button {
            id: uploadButton
            objectName: "uploadKeyButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            flat: true
            focusPolicy: Qt.TabFocus
            Accessible.onPressAction: clicked()
            Accessible.name: "Upload"
            Accessible.description: "Load the private key from a file"
            onClicked: root.upload()
            contentItem: Row {
                spacing: 4
                HostsGlyph { name: "upload_file"; size: 16; color: Theme.foreground; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "Upload"; color: Theme.foreground; font.pixelSize: 13; anchors.verticalCenter: parent.verticalCenter }
            }
            background: Rectangle {
                implicitHeight: 32
                radius: 6
                color: uploadButton.down || uploadButton.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                FocusRing { radius: 6; shown: uploadButton.visualFocus }
            }
        }
    }
    ScrollView {
        width: root.width
        height: fontMetrics.lineSpacing * 8 + area.topPadding + area.bottomPadding
        FontMetrics { id: fontMetrics; font: area.font }
        TextArea {
            id: area
            objectName: "privateKeyInput"
            Accessible.name: "Private Key"
            // Tab moves on to the next control: a key has no tab characters to type.
            Keys.onTabPressed: area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            text: root.text
            onTextChanged: if (text !== root.text) root.edited(text)
            placeholderText: "-----BEGIN OPENSSH PRIVATE KEY-----\nPaste your private key here...\n-----END OPENSSH PRIVATE KEY-----"
            placeholderTextColor: Theme.hint
            color: Theme.foreground
            selectionColor: Theme.selection
            selectedTextColor: Theme.foreground
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: TextEdit.WrapAnywhere
            padding: 10
            background: Rectangle {
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.04)
                border.width: area.activeFocus ? 2 : 1
                border.color: area.activeFocus ? Theme.foreground : Qt.rgba(1, 1, 1, 0.2)
            }
        }
    }
}
