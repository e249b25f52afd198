import QtQuick
import QtQuick.Controls
import Orvelle

// "Import from SSH config". It draws ImportSshConfigSheetController's state and forwards input to it.
Item {
    id: root
    readonly property alias controller: controller

    objectName: "importSshConfigSheet"

    ImportSshConfigSheetController { id: controller }

    component TickBox: CheckBox {
        id: box
        property string detail
        focusPolicy: Qt.TabFocus
        Accessible.onPressAction: { toggle(); toggled(); }
        Accessible.onToggleAction: { toggle(); toggled(); }
        contentItem: Column {
            leftPadding: box.indicator.width + 8
            spacing: 2
            Text {
                text: box.text
                color: Theme.foreground
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Text {
                visible: text.length > 0
                width: box.width - box.indicator.width - 16
                text: box.detail
                color: Theme.secondary
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }
    }

    component SectionTitle: Text {
        color: Theme.secondary
        font.pixelSize: 13
        font.weight: Font.DemiBold
        font.capitalization: Font.AllUppercase
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: form.height + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: form
            x: 24
            width: flick.width - 48
            spacing: 12

            SheetHeader {
                title: "Import from SSH config"
                onCloseClicked: Sheets.close()
            }
            Text {
                objectName: "configPathText"
                width: parent.width
                text: controller.configFound ? "Hosts in " + controller.configPath
                                             : "There is no SSH config at " + controller.configPath + "."
                color: Theme.secondary
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            Repeater {
                model: controller.problems
                delegate: Text {
                    objectName: "configProblem"
                    width: form.width
                    text: modelData
                    color: Theme.red
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }

            // The result of an import that left notes.
            Column {
                objectName: "importResult"
                visible: controller.finished
                width: parent.width
                spacing: 8
                Text {
                    objectName: "importSummary"
                    width: parent.width
                    text: controller.summary
                    color: Theme.foreground
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: controller.notes
                    delegate: Text {
                        objectName: "importNote"
                        width: form.width
                        text: "• " + modelData
                        color: Theme.secondary
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }
                Item { width: 1; height: 4 }
                MainButton {
                    objectName: "importDoneButton"
                    text: "Done"
                    onClicked: Sheets.close(true)
                }
            }

            Column {
                visible: !controller.finished
                width: parent.width
                spacing: 12

                SectionTitle { visible: controller.entries.length > 0; text: "Hosts" }
                Repeater {
                    model: controller.entries
                    delegate: TickBox {
                        objectName: "importEntry_" + modelData.alias
                        width: form.width
                        text: modelData.alias + "  " + modelData.address
                        detail: modelData.details
                        checked: modelData.checked
                        onToggled: controller.setChecked(index, checked)
                    }
                }
                SectionTitle { visible: controller.skipped.length > 0; text: "Skipped" }
                Repeater {
                    model: controller.skipped
                    delegate: Column {
                        objectName: "skippedEntry"
                        width: form.width
                        spacing: 2
                        Text {
                            width: parent.width
                            text: modelData.name
                            color: Theme.hint
                            font.pixelSize: 15
                            elide: Text.ElideRight
                        }
                        Text {
                            width: parent.width
                            text: modelData.reason
                            color: Theme.hint
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                        }
                    }
                }
                Rectangle { visible: controller.entries.length > 0; width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
                TickBox {
                    objectName: "importKnownHostsBox"
                    visible: controller.entries.length > 0
                    width: form.width
                    text: "Import known hosts"
                    detail: "Trust the host keys ~/.ssh/known_hosts lists for these hosts, so the first connection does not ask."
                    checked: controller.importKnownHosts
                    onToggled: controller.importKnownHosts = checked
                }
                Item { width: 1; height: 4 }
                MainButton {
                    objectName: "importButton"
                    visible: controller.entries.length > 0
                    text: controller.checkedCount === 1 ? "Import 1 host" : "Import " + controller.checkedCount + " hosts"
                    busy: controller.importing
                    enabled: !controller.importing && controller.checkedCount > 0
                    onClicked: controller.startImport()
                }
            }
        }
    }
}
