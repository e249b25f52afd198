import QtQuick
import Orvelle

// The vault gate: the loading screen while it decides between unlock and setup.
LoadingScreen {
    objectName: "vaultCheckScreen"
    VaultCheckScreenController {}
}
