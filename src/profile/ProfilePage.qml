import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Orvelle

// The profile tab. It draws ProfilePageController's state and forwards taps to it.
Rectangle {
    id: root
    readonly property alias controller: controller

    property string title // given by the rail like every tab
    objectName: "profilePage"
    color: Theme.background

    ProfilePageController { id: controller }

    FileDialog {
        id: exportDialog
        objectName: "exportBackupDialog"
        title: "Export encrypted backup"
        fileMode: FileDialog.SaveFile
        acceptLabel: "Save"
        currentFolder: UserFolders.home
        currentFile: UserFolders.home + "/" + controller.backupFileName()
        nameFilters: ["Orvelle vault (*.encrypted)", "All files (*)"]
        onAccepted: controller.exportBackup(selectedFile)
    }
    FileDialog {
        id: restoreDialog
        objectName: "restoreBackupDialog"
        title: "Restore from backup"
        fileMode: FileDialog.OpenFile
        currentFolder: UserFolders.home
        nameFilters: ["Orvelle vault (*.encrypted)", "All files (*)"]
        onAccepted: controller.restoreBackup(selectedFile)
    }

    // One entry: an outlined tile with icon, text and a chevron; the danger style is red.
    component Tile: Rectangle {
        id: tile
        property string icon
        property string text
        property bool danger: false
        signal activated()

        readonly property color tint: danger ? Theme.red : Theme.foreground
        width: parent ? parent.width : 300
        height: 56
        radius: 8
        color: tileArea.containsMouse ? Qt.rgba(tint.r, tint.g, tint.b, 0.06) : "transparent"
        border.width: 1
        border.color: danger ? Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.5)
                             : Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.15)

        ProfileIcon {
            id: tileIcon
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            name: tile.icon
            color: tile.tint
            size: 22
        }
        Text {
            objectName: "tileText"
            anchors.left: tileIcon.right
            anchors.leftMargin: 16
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: tile.text
            color: tile.tint
            font.pixelSize: 15
            elide: Text.ElideRight
        }
        ProfileIcon {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron"
            color: tile.danger ? Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.5) : Theme.hint
            size: 18
        }
        ButtonArea {
            id: tileArea
            anchors.fill: parent
            hoverEnabled: true
            focusRadius: tile.radius
            text: tile.text
            onActivated: tile.activated()
        }
    }

    // A setting of this device: an outlined tile with its text and a switch; a tap anywhere on it toggles.
    component SwitchTile: Rectangle {
        id: switchTile
        property string text
        property bool checked
        signal toggled()

        width: parent ? parent.width : 300
        height: 56
        radius: 8
        color: switchArea.containsMouse ? Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.06)
                                        : "transparent"
        border.width: 1
        border.color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.15)

        Text {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: track.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: switchTile.text
            color: Theme.foreground
            font.pixelSize: 15
            elide: Text.ElideRight
        }
        Rectangle {
            id: track
            objectName: "switchTrack"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 22
            radius: height / 2
            color: switchTile.checked ? Theme.blue
                                      : Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.2)
            Rectangle {
                x: switchTile.checked ? parent.width - width - 3 : 3
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                radius: 8
                color: Theme.foreground
                Behavior on x { NumberAnimation { duration: 120 } }
            }
        }
        ButtonArea {
            id: switchArea
            anchors.fill: parent
            hoverEnabled: true
            focusRadius: switchTile.radius
            text: switchTile.text
            Accessible.role: Accessible.CheckBox
            Accessible.checkable: true
            Accessible.checked: switchTile.checked
            onActivated: switchTile.toggled()
        }
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 12

            Text {
                objectName: "profileTitle"
                text: "Profile"
                color: Theme.foreground
                font.pixelSize: 24
                font.weight: Font.Bold
            }
            Item { width: 1; height: 4 }
            // The e-mail tile: the address on one line, shrunk to fit.
            Rectangle {
                width: parent.width
                height: 56
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.15)
                ProfileIcon {
                    id: mailIcon
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: "mail"
                    size: 22
                }
                Text {
                    objectName: "profileEmail"
                    anchors.left: mailIcon.right
                    anchors.leftMargin: 16
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: controller.emailText
                    color: Theme.foreground
                    font.pixelSize: 15
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 8
                    maximumLineCount: 1
                }
            }
            // The sync server of this sign-in: it changes only while signed out.
            Column {
                objectName: "profileServer"
                width: parent.width
                leftPadding: 4
                spacing: 2
                Text {
                    objectName: "profileServerText"
                    width: parent.width - 4
                    text: controller.serverText
                    color: Theme.secondary
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "profileServerNote"
                    width: parent.width - 4
                    text: controller.serverNote
                    color: Theme.hint
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
            Tile {
                objectName: "activeSessionsTile"
                icon: "devices"
                text: "Active Sessions"
                onActivated: controller.openSessions()
            }
            Item { width: 1; height: 12 }
            Text {
                objectName: "terminalSettingsTitle"
                leftPadding: 4
                text: "Terminal"
                color: Theme.secondary
                font.pixelSize: 13
            }
            SwitchTile {
                objectName: "boldIsBrightTile"
                text: "Show bold text in bright colours"
                checked: controller.boldIsBright
                onToggled: controller.boldIsBright = !controller.boldIsBright
            }
            Item { width: 1; height: 12 }
            Text {
                objectName: "vaultSettingsTitle"
                leftPadding: 4
                text: "Vault"
                color: Theme.secondary
                font.pixelSize: 13
            }
            // The cipher version, with Upgrade while it is version 1.
            Rectangle {
                objectName: "vaultEncryptionTile"
                width: parent.width
                height: 56
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.15)
                ProfileIcon {
                    id: lockIcon
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: "privacy"
                    size: 22
                }
                Column {
                    anchors.left: lockIcon.right
                    anchors.leftMargin: 16
                    anchors.right: upgradeButton.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        text: "Vault encryption"
                        color: Theme.foreground
                        font.pixelSize: 15
                    }
                    Text {
                        objectName: "vaultEncryptionText"
                        text: controller.vaultEncryptionText
                        color: Theme.secondary
                        font.pixelSize: 13
                    }
                }
                Rectangle {
                    id: upgradeButton
                    objectName: "upgradeEncryptionButton"
                    visible: controller.canUpgradeEncryption
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: upgradeText.implicitWidth + 28
                    height: 34
                    radius: 6
                    color: upgradeArea.containsMouse ? Qt.darker(Theme.blue, 1.1) : Theme.blue
                    Text {
                        id: upgradeText
                        anchors.centerIn: parent
                        text: "Upgrade"
                        color: "white"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                    ButtonArea {
                        id: upgradeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        focusRadius: parent.radius
                        text: "Upgrade vault encryption"
                        onActivated: controller.upgradeEncryption()
                    }
                }
            }
            Tile {
                objectName: "changeMasterPasswordTile"
                icon: "key"
                text: "Change master password"
                onActivated: controller.changeMasterPassword()
            }
            Tile {
                objectName: "exportBackupTile"
                icon: "download"
                text: "Export encrypted backup…"
                onActivated: exportDialog.open()
            }
            Tile {
                objectName: "restoreBackupTile"
                icon: "upload"
                text: "Restore from backup…"
                onActivated: restoreDialog.open()
            }
            Item { width: 1; height: 12 }
            Text {
                objectName: "lockSettingsTitle"
                leftPadding: 4
                text: "Lock"
                color: Theme.secondary
                font.pixelSize: 13
            }
            SwitchTile {
                objectName: "lockOnScreenSaverTile"
                text: "Lock when the screen saver starts"
                checked: controller.lockOnScreenSaver
                onToggled: controller.lockOnScreenSaver = !controller.lockOnScreenSaver
            }
            SwitchTile {
                objectName: "lockOnSessionLockTile"
                text: "Lock when the desktop session locks"
                checked: controller.lockOnSessionLock
                onToggled: controller.lockOnSessionLock = !controller.lockOnSessionLock
            }
            SwitchTile {
                objectName: "lockBeforeSleepTile"
                text: "Lock before the computer sleeps"
                checked: controller.lockBeforeSleep
                onToggled: controller.lockBeforeSleep = !controller.lockBeforeSleep
            }
            // The inactivity time-out: one of five lengths.
            Rectangle {
                objectName: "inactivityTile"
                width: parent.width
                height: 56
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.15)
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: choices.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Lock after inactivity"
                    color: Theme.foreground
                    font.pixelSize: 15
                    elide: Text.ElideRight
                }
                Row {
                    id: choices
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Repeater {
                        model: controller.inactivityChoices
                        Rectangle {
                            required property int modelData
                            readonly property bool chosen: controller.inactivityMinutes === modelData
                            objectName: "inactivity" + modelData
                            width: 52
                            height: 32
                            radius: 6
                            color: chosen ? Theme.blue : "transparent"
                            border.width: chosen ? 0 : 1
                            border.color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.2)
                            Text {
                                anchors.centerIn: parent
                                text: modelData + " min"
                                color: parent.chosen ? "white" : Theme.foreground
                                font.pixelSize: 13
                            }
                            ButtonArea {
                                anchors.fill: parent
                                focusRadius: parent.radius
                                text: modelData + " minutes"
                                Accessible.role: Accessible.RadioButton
                                Accessible.checkable: true
                                Accessible.checked: parent.chosen
                                onActivated: controller.inactivityMinutes = modelData
                            }
                        }
                    }
                }
            }
            Item { width: 1; height: 12 }
            Tile {
                objectName: "securityTile"
                icon: "shield"
                text: "Security"
                onActivated: controller.openSecurity()
            }
            Tile {
                objectName: "termsTile"
                icon: "document"
                text: "Terms and Conditions"
                onActivated: controller.openTerms()
            }
            Tile {
                objectName: "privacyTile"
                icon: "privacy"
                text: "Privacy Policy"
                onActivated: controller.openPrivacy()
            }
            Item { width: 1; height: 12 }
            Tile {
                objectName: "supportTile"
                icon: "help"
                text: "Help & Support"
                onActivated: controller.openSupport()
            }
            Tile {
                objectName: "logoutTile"
                icon: "logout"
                text: "Logout"
                onActivated: controller.logout()
            }
            Item { width: 1; height: 4 }
            Tile {
                objectName: "deleteAccountTile"
                icon: "delete"
                text: "Delete Account"
                danger: true
                onActivated: controller.deleteAccount()
            }
        }
    }
}
