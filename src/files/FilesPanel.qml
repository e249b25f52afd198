import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Orvelle

// The files panel beside the terminal: path bar, the remote folder's entries, the transfers and the
// Replace / Skip / Keep both question. It draws FilesPanelController's state and forwards input.
Rectangle {
    id: root
    property var controller: null
    readonly property var entries: controller ? controller.entries : null
    readonly property var transfers: controller ? controller.transfers : null
    property int currentRow: -1

    signal closeRequested()

    objectName: "filesPanel"
    color: Theme.surface

    onControllerChanged: {
        currentRow = -1;
        if (controller && visible)
            controller.open();
    }
    onVisibleChanged: if (visible && controller) controller.open()

    component BarButton: ToolButton {
        id: barButton
        property string label
        focusPolicy: Qt.NoFocus
        Accessible.name: label
        ToolTip.visible: hovered && label !== ""
        ToolTip.text: label
        ToolTip.delay: 600
        contentItem: Text {
            text: barButton.text
            color: barButton.enabled ? Theme.foreground : Theme.hint
            font.pixelSize: 13
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: 32
            implicitHeight: 30
            radius: 6
            color: barButton.down || barButton.hovered ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
        }
    }

    // A tick box drawn in the theme's colours (the Basic style's own is white on the dark panel).
    component PanelCheckBox: CheckBox {
        id: box
        focusPolicy: Qt.NoFocus
        spacing: 6
        indicator: Rectangle {
            x: box.leftPadding
            y: (box.height - height) / 2
            implicitWidth: 16
            implicitHeight: 16
            radius: 4
            color: box.checked ? Theme.green : "transparent"
            border.width: box.checked ? 0 : 1.5
            border.color: box.hovered ? Theme.foreground : Theme.hint
            Text {
                anchors.centerIn: parent
                visible: box.checked
                text: "✓"
                color: Theme.background
                font.pixelSize: 12
                font.bold: true
            }
        }
        contentItem: Text {
            leftPadding: box.indicator.width + box.spacing
            text: box.text
            color: Theme.foreground
            font.pixelSize: 13
            verticalAlignment: Text.AlignVCenter
        }
    }

    // A button of the conflict question, as the app's dialogs draw theirs.
    component PanelButton: Button {
        id: panelButton
        property bool primary: false
        focusPolicy: Qt.TabFocus
        leftPadding: 12
        rightPadding: 12
        contentItem: Text {
            text: panelButton.text
            color: panelButton.primary ? Theme.background : Theme.foreground
            font.pixelSize: 13
            font.weight: panelButton.primary ? Font.DemiBold : Font.Normal
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 34
            radius: 8
            color: panelButton.primary ? Theme.foreground
                                       : (panelButton.down || panelButton.hovered ? Qt.rgba(1, 1, 1, 0.1)
                                                                                   : Qt.rgba(1, 1, 1, 0.04))
            opacity: panelButton.down ? 0.85 : 1
            FocusRing { shown: panelButton.visualFocus }
        }
    }

    // Path bar: Up, the editable path (Enter goes there), Refresh, hidden entries, close.
    Row {
        id: pathBar
        x: 6
        y: 6
        width: parent.width - 12
        spacing: 4
        BarButton {
            objectName: "filesUpButton"
            text: "↑"
            label: "Up"
            onClicked: root.controller.goUp()
        }
        TextField {
            id: pathField
            objectName: "filesPathField"
            width: pathBar.width - 3 * 36 - 3 * pathBar.spacing
            height: 30
            text: root.controller ? root.controller.path : ""
            color: Theme.foreground
            font.pixelSize: 13
            selectByMouse: true
            onAccepted: root.controller.goTo(text)
            background: Rectangle {
                radius: 6
                color: Theme.background
                border.width: pathField.activeFocus ? 1 : 0
                border.color: Theme.green
            }
        }
        BarButton {
            objectName: "filesRefreshButton"
            text: "⟳"
            label: "Refresh"
            onClicked: root.controller.refresh()
        }
        BarButton {
            objectName: "filesCloseButton"
            text: "✕"
            label: "Close files"
            onClicked: root.closeRequested()
        }
    }

    // Actions: upload, new folder, download.
    Flow {
        id: actions
        anchors.top: pathBar.bottom
        anchors.topMargin: 4
        x: 6
        width: parent.width - 12
        spacing: 4
        BarButton {
            objectName: "filesUploadButton"
            text: "Upload files"
            onClicked: uploadDialog.open()
        }
        BarButton {
            objectName: "filesUploadFolderButton"
            text: "Upload folder"
            onClicked: uploadFolderDialog.open()
        }
        BarButton {
            objectName: "filesNewFolderButton"
            text: "New folder"
            onClicked: root.controller.newFolder()
        }
        BarButton {
            objectName: "filesDownloadButton"
            text: "Download"
            enabled: root.currentRow >= 0
            onClicked: root.controller.download(root.currentRow)
        }
    }
    // Hidden entries, and whether the panel follows the shell's folder.
    Row {
        id: toggles
        anchors.top: actions.bottom
        x: 6
        width: parent.width - 12
        spacing: 14
        PanelCheckBox {
            objectName: "filesHiddenToggle"
            height: 30
            text: "Hidden files"
            checked: root.entries ? root.entries.showHidden : false
            onToggled: root.entries.showHidden = checked
        }
        Switch {
            id: followSwitch
            objectName: "filesFollowSwitch"
            height: 30
            text: "Follow terminal folder"
            focusPolicy: Qt.NoFocus
            spacing: 6
            checked: root.controller ? root.controller.followTerminal : false
            onToggled: root.controller.followTerminal = checked
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Go where the shell goes (when the shell reports its folder)"
            indicator: Rectangle {
                x: followSwitch.leftPadding
                y: (followSwitch.height - height) / 2
                implicitWidth: 28
                implicitHeight: 16
                radius: 8
                color: followSwitch.checked ? Theme.green : Qt.rgba(1, 1, 1, 0.15)
                Rectangle {
                    x: followSwitch.checked ? parent.width - width - 2 : 2
                    y: 2
                    width: 12
                    height: 12
                    radius: 6
                    color: followSwitch.checked ? Theme.background : Theme.foreground
                    Behavior on x { NumberAnimation { duration: 120 } }
                }
            }
            contentItem: Text {
                leftPadding: followSwitch.indicator.width + followSwitch.spacing
                text: followSwitch.text
                color: Theme.foreground
                font.pixelSize: 13
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
    Text {
        id: downloadFolderText
        objectName: "filesDownloadFolder"
        anchors.top: toggles.bottom
        x: 10
        width: parent.width - 20
        text: "Downloads to " + (root.controller ? root.controller.downloadFolder : "") + "  (change)"
        elide: Text.ElideMiddle
        color: Theme.secondary
        font.pixelSize: 12
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: downloadFolderDialog.open()
        }
    }

    // Column headers: a click sorts by the column, a second click turns the order around.
    Row {
        id: columns
        anchors.top: downloadFolderText.bottom
        anchors.topMargin: 6
        x: 6
        width: parent.width - 12
        height: 24
        readonly property var widths: [width - 290, 70, 130, 90]
        Repeater {
            model: [["Name", RemoteFileModel.Name], ["Size", RemoteFileModel.Size],
                    ["Modified", RemoteFileModel.Modified], ["Permissions", RemoteFileModel.Permissions]]
            delegate: Text {
                required property var modelData
                required property int index
                objectName: "filesColumn" + modelData[0]
                width: columns.widths[index]
                height: columns.height
                text: modelData[0] + (root.entries && root.entries.sortColumn === modelData[1]
                                      ? (root.entries.ascending ? " ▲" : " ▼") : "")
                color: Theme.hint
                font.pixelSize: 12
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.entries.sortBy(parent.modelData[1])
                }
            }
        }
    }

    ListView {
        id: list
        objectName: "filesList"
        anchors.top: columns.bottom
        anchors.bottom: transferList.top
        x: 6
        width: parent.width - 12
        clip: true
        model: root.entries
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: Rectangle {
            id: row
            required property int index
            required property string name
            required property bool isFolder
            required property bool isLink
            required property string sizeText
            required property string modifiedText
            required property string permissions
            objectName: "filesEntry_" + name
            width: list.width
            height: 26
            color: index === root.currentRow ? Qt.rgba(1, 1, 1, 0.1) : (rowArea.containsMouse ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
            Row {
                anchors.fill: parent
                Text {
                    width: columns.widths[0]
                    height: row.height
                    text: (row.isFolder ? "▸ " : "  ") + row.name.replace(/\n/g, "↵") + (row.isLink ? " →" : "")
                    color: row.isFolder ? Theme.green : Theme.foreground
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                Text {
                    width: columns.widths[1]
                    height: row.height
                    text: row.sizeText
                    color: Theme.secondary
                    font.pixelSize: 12
                    verticalAlignment: Text.AlignVCenter
                }
                Text {
                    width: columns.widths[2]
                    height: row.height
                    text: row.modifiedText
                    color: Theme.secondary
                    font.pixelSize: 12
                    verticalAlignment: Text.AlignVCenter
                }
                Text {
                    width: columns.widths[3]
                    height: row.height
                    text: row.permissions
                    color: Theme.secondary
                    font.family: "JetBrainsMono"
                    font.pixelSize: 11
                    verticalAlignment: Text.AlignVCenter
                }
            }
            MouseArea {
                id: rowArea
                property point pressedAt
                property bool draggedOut: false
                anchors.fill: parent
                hoverEnabled: true
                preventStealing: true // a drag here takes the row out, it does not scroll the list
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onPressed: (mouse) => {
                    pressedAt = Qt.point(mouse.x, mouse.y);
                    draggedOut = false;
                }
                // Dragged far enough: the row goes out of the window (a download to where it is dropped).
                onPositionChanged: (mouse) => {
                    if (!(mouse.buttons & Qt.LeftButton) || draggedOut
                            || Math.abs(mouse.x - pressedAt.x) + Math.abs(mouse.y - pressedAt.y)
                               < Qt.styleHints.startDragDistance)
                        return;
                    draggedOut = true;
                    root.currentRow = row.index;
                    Qt.callLater(root.controller.dragOut, row.index);
                }
                onClicked: (mouse) => {
                    root.currentRow = row.index;
                    if (mouse.button === Qt.RightButton)
                        entryMenu.popup();
                }
                onDoubleClicked: {
                    root.currentRow = -1;
                    root.controller.activate(row.index);
                }
            }
        }

        Text {
            objectName: "filesError"
            anchors.centerIn: parent
            width: parent.width - 24
            visible: root.controller !== null && root.controller.error !== ""
            text: root.controller ? root.controller.error : ""
            color: Theme.red
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        BusyIndicator {
            anchors.centerIn: parent
            running: root.controller !== null && root.controller.loading
        }

        // Files and folders dropped from the desktop go up into the folder shown.
        DropArea {
            id: dropArea
            objectName: "filesDropArea"
            anchors.fill: parent
            onDropped: (drop) => {
                if (drop.hasUrls) {
                    root.controller.upload(drop.urls);
                    drop.acceptProposedAction();
                }
            }
            Rectangle {
                anchors.fill: parent
                visible: dropArea.containsDrag
                color: Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, 0.12)
                border.color: Theme.green
                radius: 6
            }
        }
    }

    Menu {
        id: entryMenu
        objectName: "filesEntryMenu"
        MenuItem { objectName: "filesMenuDownload"; text: "Download"; onTriggered: root.controller.download(root.currentRow) }
        MenuItem { objectName: "filesMenuRename"; text: "Rename…"; onTriggered: root.controller.renameEntry(root.currentRow) }
        MenuItem { objectName: "filesMenuDelete"; text: "Delete…"; onTriggered: root.controller.removeEntry(root.currentRow) }
        MenuItem { objectName: "filesMenuCopyPath"; text: "Copy path"; onTriggered: root.controller.copyPath(root.currentRow) }
    }

    // The transfers, newest last: progress, bytes, rate, time left, cancel, and the error per file.
    ListView {
        id: transferList
        objectName: "transferList"
        anchors.bottom: parent.bottom
        x: 6
        width: parent.width - 12
        height: Math.min(contentHeight, parent.height / 3)
        clip: true
        model: root.transfers
        delegate: Column {
            id: transfer
            required property int index
            required property string name
            required property bool upload
            required property string state
            required property real progress
            required property string bytesText
            required property string rateText
            required property string timeLeftText
            required property string error
            objectName: "transfer_" + index
            width: transferList.width
            spacing: 2
            topPadding: 4
            bottomPadding: 4
            Row {
                width: parent.width
                Text {
                    width: parent.width - cancelButton.width
                    text: (transfer.upload ? "↑ " : "↓ ") + transfer.name.replace(/\n/g, "↵")
                    color: Theme.foreground
                    font.pixelSize: 13
                    elide: Text.ElideMiddle
                    anchors.verticalCenter: parent.verticalCenter
                }
                BarButton {
                    id: cancelButton
                    objectName: "transferCancel"
                    visible: transfer.state === "queued" || transfer.state === "running" || transfer.state === "asking"
                    text: "✕"
                    label: "Cancel"
                    onClicked: root.transfers.cancel(transfer.index)
                }
            }
            ProgressBar {
                id: progressBar
                objectName: "transferProgress"
                width: parent.width
                value: transfer.progress
                visible: transfer.state === "running" || transfer.state === "done"
                background: Rectangle {
                    implicitHeight: 4
                    radius: 2
                    color: Qt.rgba(1, 1, 1, 0.1)
                }
                contentItem: Item {
                    implicitHeight: 4
                    Rectangle {
                        width: progressBar.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: transfer.state === "done" ? Theme.green : Theme.blue
                    }
                }
            }
            Text {
                objectName: "transferStatus"
                width: parent.width
                text: transfer.state === "failed" ? transfer.error
                      : transfer.state === "running" ? [transfer.bytesText, transfer.rateText, transfer.timeLeftText].filter(t => t !== "").join(" · ")
                      : transfer.state === "done" ? "Done · " + transfer.bytesText
                      : transfer.state === "cancelled" ? "Cancelled"
                      : transfer.state === "skipped" ? "Skipped"
                      : transfer.state === "asking" ? "Already exists" : "Waiting"
                color: transfer.state === "failed" ? Theme.red : Theme.secondary
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }
    }

    // A destination that exists already.
    Popup {
        id: conflict
        objectName: "filesConflict"
        anchors.centerIn: parent
        width: Math.min(parent.width - 24, 360)
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: root.transfers !== null && root.transfers.conflictName !== ""
        background: Rectangle { radius: 10; color: Theme.background; border.color: Qt.rgba(1, 1, 1, 0.12) }
        contentItem: Column {
            spacing: 10
            Text {
                width: parent.width
                text: "\"" + (root.transfers ? root.transfers.conflictName : "") + "\" already exists."
                color: Theme.foreground
                wrapMode: Text.Wrap
                font.pixelSize: 14
            }
            PanelCheckBox {
                id: applyToAll
                objectName: "conflictApplyToAll"
                text: "Apply to all"
            }
            Row {
                spacing: 6
                PanelButton { objectName: "conflictReplace"; text: "Replace"; primary: true; onClicked: root.transfers.answer(TransferQueue.Replace, applyToAll.checked) }
                PanelButton { objectName: "conflictSkip"; text: "Skip"; onClicked: root.transfers.answer(TransferQueue.Skip, applyToAll.checked) }
                PanelButton { objectName: "conflictKeepBoth"; text: "Keep both"; onClicked: root.transfers.answer(TransferQueue.KeepBoth, applyToAll.checked) }
            }
        }
    }

    FileDialog {
        id: uploadDialog
        objectName: "filesUploadDialog"
        title: "Upload files"
        fileMode: FileDialog.OpenFiles
        onAccepted: root.controller.upload(selectedFiles)
    }
    FolderDialog {
        id: uploadFolderDialog
        objectName: "filesUploadFolderDialog"
        title: "Upload folder"
        onAccepted: root.controller.upload([selectedFolder])
    }
    FolderDialog {
        id: downloadFolderDialog
        objectName: "filesDownloadFolderDialog"
        title: "Download to"
        onAccepted: root.controller.setDownloadFolder(selectedFolder)
    }
}
