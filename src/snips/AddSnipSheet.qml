import QtQuick
import QtQuick.Controls
import Orvelle

// The snip editor inside its sheet. It draws AddSnipSheetController's form and forwards input;
// `finished` carries the result the sheet closes with.
Item {
    id: root
    readonly property alias controller: controller
    signal finished(var result)

    objectName: "addSnipSheet"

    AddSnipSheetController {
        id: controller
        onFinished: result => root.finished(result)
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        contentWidth: width
        contentHeight: column.height + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        // A tap outside the fields takes the keyboard focus away.
        MouseArea {
            objectName: "sheetBackground"
            Accessible.ignored: true
            width: flick.width
            height: Math.max(column.height, flick.height)
            onClicked: root.forceActiveFocus()
        }

        Column {
            id: column
            width: flick.width
            spacing: 16

            Item {
                width: parent.width
                height: 40
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Add New Snip"
                    color: Theme.foreground
                    font.pixelSize: 20
                    font.weight: Font.Bold
                }
                ButtonArea {
                    objectName: "closeSheetButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    text: "Close"
                    onActivated: controller.close()
                    SnipIcon { anchors.centerIn: parent; name: "close"; color: Theme.secondary }
                }
            }

            SnipFormFields {
                id: fields
                width: parent.width
                form: controller.form
                commandLines: 8
                commandHint: "free -h\n\nSupports multiline commands"
            }

            MainButton {
                objectName: "addSnipButton"
                text: "Add Snip"
                onClicked: controller.save()
            }
        }
    }
}
