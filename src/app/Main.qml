import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 1000
    height: 700
    visible: true
    title: "Orvelle"
    color: "#1E1E1E"
}
