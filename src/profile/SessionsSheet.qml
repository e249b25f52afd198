import QtQuick
import QtQuick.Controls
import Orvelle

// The device sessions sheet. It draws SessionsSheetController's state and forwards taps to it.
Rectangle {
    id: root
    readonly property alias controller: controller

    objectName: "sessionsSheet"
    color: Theme.background
    radius: 20
    // Square lower corners: only the top ones are curved.
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: parent.radius
        color: parent.color
    }

    SessionsSheetController { id: controller }

    // The drag handle.
    Rectangle {
        id: handle
        anchors.horizontalCenter: parent.horizontalCenter
        y: 12
        width: 40
        height: 4
        radius: 2
        color: Theme.hint
    }
    Item {
        id: header
        y: handle.y + handle.height + 12
        x: 24
        width: parent.width - 48
        height: 48
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Active Sessions"
            color: Theme.foreground
            font.pixelSize: 20
            font.weight: Font.Bold
        }
        ButtonArea {
            objectName: "closeSessionsButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            text: "Close"
            onActivated: controller.close()
            ProfileIcon {
                anchors.centerIn: parent
                name: "close"
                size: 22
            }
        }
    }

    Item {
        id: body
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        x: 24
        width: parent.width - 48

        Spinner {
            objectName: "sessionsSpinner"
            anchors.centerIn: parent
            visible: controller.loading
        }
        Text {
            objectName: "sessionsError"
            anchors.centerIn: parent
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: !controller.loading && controller.errorText !== ""
            text: controller.errorText
            color: Theme.red
            font.pixelSize: 14
        }
        Text {
            objectName: "noSessions"
            anchors.centerIn: parent
            visible: !controller.loading && controller.errorText === "" && controller.sessions.length === 0
            text: "No active sessions"
            color: Theme.secondary
            font.pixelSize: 14
        }
        ListView {
            id: list
            objectName: "sessionsList"
            visible: !controller.loading && controller.errorText === "" && controller.sessions.length > 0
            anchors.top: parent.top
            anchors.bottom: logoutAll.top
            anchors.bottomMargin: 16
            width: parent.width
            clip: true
            spacing: 12
            model: controller.sessions
            delegate: Rectangle {
                id: item
                required property var modelData
                required property int index
                objectName: "sessionItem" + index
                width: ListView.view.width
                height: 68
                radius: 8
                color: Theme.surface
                border.width: modelData.isCurrent ? 1 : 0
                border.color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.4)

                ProfileIcon {
                    id: deviceIcon
                    objectName: "sessionIcon"
                    property string iconName: item.modelData.icon
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: item.modelData.icon
                    size: 26
                }
                Column {
                    anchors.left: deviceIcon.right
                    anchors.leftMargin: 16
                    anchors.right: revoke.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        objectName: "sessionName"
                        width: parent.width
                        text: item.modelData.deviceName
                        color: Theme.foreground
                        font.pixelSize: 15
                        font.bold: true
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "sessionLocation"
                        width: parent.width
                        text: item.modelData.location
                        color: Theme.secondary
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                }
                ButtonArea {
                    id: revoke
                    objectName: "revokeSessionButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    text: "Logout session"
                    Accessible.description: item.modelData.deviceName
                    onActivated: controller.logoutSession(item.modelData.sessionId)
                    ProfileIcon {
                        anchors.centerIn: parent
                        name: "logout"
                        color: Theme.red
                        size: 22
                    }
                }
            }
        }
        Button {
            id: logoutAll
            objectName: "logoutAllButton"
            visible: list.visible
            anchors.bottom: parent.bottom
            width: parent.width
            height: 50
            text: "Logout of All Sessions"
            focusPolicy: Qt.TabFocus
            Accessible.onPressAction: clicked()
            onClicked: controller.logoutAllSessions()
            contentItem: Text {
                text: logoutAll.text
                color: Theme.red
                font.pixelSize: 15
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 8
                color: logoutAll.down ? Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.1) : "transparent"
                border.width: 1
                border.color: Theme.red
                FocusRing { anchors.margins: -3; radius: 11; shown: logoutAll.visualFocus }
            }
        }
    }
}
