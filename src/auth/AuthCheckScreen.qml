import QtQuick
import Orvelle

// The account gate: the loading screen while it decides between the account screen, unlock and setup.
LoadingScreen {
    objectName: "authCheckScreen"
    AuthCheckScreenController {}
}
