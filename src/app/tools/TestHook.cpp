/*
 * Serves the test socket. installFromEnvironment opens a local server owned by the engine. Each
 * line read from a client is parsed as a JSON object, passed to answer() and answered with one
 * compact JSON line. answer() takes the engine's first window root and dispatches on cmd: it lists
 * named items, finds the first shown terminal view, lists the navigator's routes or saves a
 * screenshot.
 */
#include "TestHook.h"

#include "app/Navigator.h"
#include "terminal/TerminalView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtGlobal>

namespace {

// Returns the first root object that is a window, or null if none is.
QQuickWindow* mainWindow(QQmlApplicationEngine& engine)
{
    for (QObject* root : engine.rootObjects())
        if (auto* window = qobject_cast<QQuickWindow*>(root))
            return window;
    return nullptr;
}

// An item counts as shown only when it is visible, not fully transparent and of non-zero size. The
// callers skip the whole subtree of an item that is not shown.
bool shown(const QQuickItem* item)
{
    return item->isVisible() && item->opacity() > 0 && item->width() > 0 && item->height() > 0;
}

// `visibleArea` is the part of the screen the item's clipping ancestors leave open (a sheet's scrolled
// content, for one): a driver scrolls an item into that area before it clicks it.
void collectItems(QQuickItem* item, QJsonArray& out, QRectF visibleArea)
{
    if (!shown(item))
        return;
    // Rectangles are in screen coordinates, the same space as the window rectangle that answer()
    // passes in as the starting area.
    const QRectF rect(item->mapToGlobal(QPointF(0, 0)), item->size());
    // Only clipping items narrow the area. A clipped list at y 100, height 300, inside a window
    // spanning y 0 to 700 gives visibleY 100 and visibleH 300 to every descendant.
    if (item->clip())
        visibleArea = visibleArea.intersected(rect);
    // Unnamed items are left out of the reply, but their children are still visited.
    if (!item->objectName().isEmpty()) {
        QJsonObject entry{{"name", item->objectName()},
                          {"x", rect.x()},
                          {"y", rect.y()},
                          {"w", rect.width()},
                          {"h", rect.height()},
                          {"visibleY", visibleArea.y()},
                          {"visibleH", visibleArea.height()},
                          {"enabled", item->isEnabled()}};
        const QVariant text = item->property("text");
        // Only items that have a text property get a text field.
        if (text.isValid())
            entry.insert("text", text.toString());
        out.append(entry);
    }
    for (QQuickItem* child : item->childItems())
        collectItems(child, out, visibleArea);
}

TerminalView* findTerminalView(QQuickItem* item)
{
    // Hidden subtrees are not searched, and the first terminal view in depth-first order wins.
    if (!shown(item))
        return nullptr;
    if (auto* view = qobject_cast<TerminalView*>(item))
        return view;
    for (QQuickItem* child : item->childItems())
        if (TerminalView* view = findTerminalView(child))
            return view;
    return nullptr;
}

QJsonObject answer(QQmlApplicationEngine& engine, const QJsonObject& request)
{
    QQuickWindow* window = mainWindow(engine);
    const QString cmd = request.value("cmd").toString();
    if (!window)
        return {{"error", "no window"}};
    if (cmd == "items") {
        QJsonArray items;
        // Popups (dialogs, sheets, drawers) live in the overlay, which is a child of the content item's
        // parent.
        collectItems(window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                         : window->contentItem(),
                     items, QRectF(window->position(), window->size()));
        return {{"items", items}};
    }
    if (cmd == "terminal") {
        TerminalView* view = findTerminalView(window->contentItem());
        return {{"text", view ? view->visibleText() : QString()}, {"found", view != nullptr}};
    }
    if (cmd == "routes")
        return {{"routes", QJsonArray::fromStringList(Navigator::instance().routes())}};
    if (cmd == "screenshot") {
        const bool saved = window->grabWindow().save(request.value("path").toString(), "PNG");
        return {{"saved", saved}};
    }
    // A line that is not a JSON object has no cmd, so it also ends here, unless there is no
    // window.
    return {{"error", "unknown command"}};
}

} // namespace

void TestHook::installFromEnvironment(QQmlApplicationEngine& engine)
{
    const QString socketPath = qEnvironmentVariable("ORVELLE_TEST_HOOK_SOCKET");
    if (socketPath.isEmpty())
        return;
    // Parented to the engine, whose reference the handlers capture.
    auto* server = new QLocalServer(&engine);
    // Restricts the socket to the current user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Removes a socket left by an earlier run, so listen() can bind to the same path.
    QLocalServer::removeServer(socketPath);
    if (!server->listen(socketPath)) {
        qWarning("test hook: cannot listen on %s", qPrintable(socketPath));
        return;
    }
    // Drains every pending connection per signal, since several may queue up before the handler
    // runs.
    QObject::connect(server, &QLocalServer::newConnection, server, [server, &engine] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            // Each socket deletes itself once disconnected.
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, &engine] {
                // Only complete lines are handled; a partial request stays buffered until its
                // newline arrives.
                while (socket->canReadLine()) {
                    const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
                    socket->write(QJsonDocument(answer(engine, request)).toJson(QJsonDocument::Compact) +
                                  '\n');
                }
            });
        }
    });
}
