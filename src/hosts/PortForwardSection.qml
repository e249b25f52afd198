import QtQuick
import QtQuick.Controls
import Orvelle

// The host editor's "Port forwarding" section: the rules with edit and remove buttons, "Add rule", and
// the form of the rule being added or edited. It draws a PortForwardList and forwards input to it.
Column {
    id: root
    required property PortForwardList list

    objectName: "portForwardSection"
    spacing: 8

    // A small round icon button of a rule's row.
    component RuleButton: ToolButton {
        id: button
        property string glyph
        property string label
        width: 36
        height: 36
        focusPolicy: Qt.TabFocus
        Accessible.name: label
        Accessible.onPressAction: clicked()
        ToolTip.visible: hovered
        ToolTip.text: label
        contentItem: HostsGlyph { name: button.glyph; size: 18; color: Theme.foreground }
        background: Rectangle {
            radius: 18
            color: button.down || button.hovered ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
            FocusRing { shown: button.visualFocus }
        }
    }

    // A plain text button of the form.
    component FormButton: Button {
        id: formButton
        property color fill: Qt.rgba(1, 1, 1, 0.08)
        property color ink: Theme.foreground
        focusPolicy: Qt.TabFocus
        Accessible.onPressAction: clicked()
        contentItem: Text {
            text: formButton.text
            color: formButton.ink
            font.pixelSize: 14
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: 110
            implicitHeight: 40
            radius: 8
            color: formButton.fill
            opacity: formButton.down ? 0.85 : 1
            FocusRing { shown: formButton.visualFocus }
        }
    }

    Item {
        width: parent.width
        height: addButton.height
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Port forwarding"
            color: Theme.secondary
            font.pixelSize: 13
        }
        RuleButton {
            id: addButton
            objectName: "addForwardButton"
            anchors.right: parent.right
            glyph: "add"
            label: "Add rule"
            visible: !root.list.formShown
            onClicked: root.list.add()
        }
    }

    Text {
        objectName: "noForwardsText"
        visible: root.list.rules.length === 0 && !root.list.formShown
        text: "No rules. Forward a port to reach a service behind this host, or the other way round."
        width: parent.width
        wrapMode: Text.Wrap
        color: Theme.hint
        font.pixelSize: 13
    }

    Repeater {
        model: root.list.rules
        delegate: Rectangle {
            objectName: "forwardRule_" + index
            width: root.width
            height: 48
            radius: 8
            color: root.list.formShown && root.list.editIndex === index ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.04)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
            Text {
                objectName: "forwardRuleTitle"
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.right: ruleButtons.left
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.title
                elide: Text.ElideRight
                color: Theme.foreground
                font.pixelSize: 14
            }
            Row {
                id: ruleButtons
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                RuleButton {
                    objectName: "editForward_" + index
                    glyph: "edit"
                    label: "Edit rule"
                    onClicked: root.list.edit(index)
                }
                RuleButton {
                    objectName: "removeForward_" + index
                    glyph: "delete"
                    label: "Remove rule"
                    onClicked: root.list.remove(index)
                }
            }
        }
    }

    // The rule being added or edited.
    Rectangle {
        objectName: "forwardForm"
        visible: root.list.formShown
        width: parent.width
        height: visible ? formColumn.height + 24 : 0
        radius: 8
        color: Qt.rgba(1, 1, 1, 0.04)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.2)

        Column {
            id: formColumn
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 12

            SheetComboBox {
                id: typeBox
                objectName: "forwardTypeDropDown"
                width: parent.width
                model: root.list.types
                textRole: "text"
                valueRole: "value"
                currentIndex: indexOfValue(root.list.type)
                onActivated: index => root.list.type = valueAt(index)
                Accessible.name: "Forwarding type"
                delegate: SheetComboOption {
                    objectName: "forwardType_" + modelData.value
                    box: typeBox
                    choice: index
                    text: modelData.text
                }
            }
            SheetTextField {
                objectName: "forwardBindAddressField"
                label: root.list.type === "remote" ? "Bind address (on the server)" : "Bind address"
                hint: "127.0.0.1"
                text: root.list.bindAddress
                onEdited: text => root.list.bindAddress = text
            }
            SheetTextField {
                objectName: "forwardBindPortField"
                label: root.list.type === "remote" ? "Port on the server" : "Local port"
                hint: "8080"
                numeric: true
                text: root.list.bindPort
                onEdited: text => root.list.bindPort = text
            }
            SheetTextField {
                objectName: "forwardTargetHostField"
                visible: root.list.needsTarget
                label: "Target host"
                hint: root.list.type === "remote" ? "localhost" : "db.internal"
                text: root.list.targetHost
                onEdited: text => root.list.targetHost = text
            }
            SheetTextField {
                objectName: "forwardTargetPortField"
                visible: root.list.needsTarget
                label: "Target port"
                hint: "5432"
                numeric: true
                text: root.list.targetPort
                onEdited: text => root.list.targetPort = text
            }
            Text {
                objectName: "forwardError"
                visible: root.list.error.length > 0
                width: parent.width
                text: root.list.error
                color: Theme.red
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                FormButton {
                    objectName: "cancelForwardButton"
                    text: "Cancel"
                    onClicked: root.list.cancel()
                }
                FormButton {
                    objectName: "applyForwardButton"
                    text: root.list.editIndex < 0 ? "Add rule" : "Save rule"
                    fill: Theme.foreground
                    ink: Theme.background
                    onClicked: root.list.apply()
                }
            }
        }
    }
}
