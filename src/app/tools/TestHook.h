#pragma once

class QQmlApplicationEngine;

// A window onto the running app for end-to-end tests, built only with ORVELLE_TEST_HOOKS and started only
// when ORVELLE_TEST_HOOK_SOCKET names a local socket path. The test sends one JSON request per line and
// reads one JSON line back:
//   {"cmd": "items"}                      every visible named item: name, screen rectangle, text, enabled
//   {"cmd": "terminal"}                   the text the terminal view shows
//   {"cmd": "routes"}                     the navigator's stack
//   {"cmd": "screenshot", "path": "..."}  the window as a PNG file
// Input goes through the real window system (the test drives it with xdotool), never through this hook.
// A test points the app at its server the way a user does, with ORVELLE_CLOUD_URL.
namespace TestHook {
void installFromEnvironment(QQmlApplicationEngine& engine);
}
