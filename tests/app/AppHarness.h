#pragma once

// Runs the real app window (MainApp.qml) offscreen for view tests: finds items by objectName, clicks
// and types with real mouse and key events, waits for page transitions, and saves what it shows as PNG
// files under ORVELLE_SCREENSHOT_DIR.

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Sheets.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "support/AwaitTask.h"

#include <QDir>
#include <QImage>
#include <QMetaProperty>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSet>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace TestSupport {

// Once per test program, before any window: software rendering (no GPU offscreen) and the app's font.
inline void prepareViewTests()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    MainApp::prepareApplication();
}

inline QQuickItem* findItem(QQuickItem* root, const QString& name, bool visibleOnly = true)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name && (!visibleOnly || root->isVisible()))
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name, visibleOnly))
            return found;
    }
    return nullptr;
}

// Every object of a window: the QObject tree, the visual item tree (an item's QObject parent is not always
// its visual parent) and each popup's content, which leaves the item tree while the popup is closed.
inline QList<QObject*> allObjects(QQuickWindow* window)
{
    QList<QObject*> found;
    QSet<QObject*> seen;
    std::function<void(QObject*)> visit = [&](QObject* object) {
        if (!object || seen.contains(object))
            return;
        seen.insert(object);
        found << object;
        for (QObject* child : object->children())
            visit(child);
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            for (QQuickItem* child : item->childItems())
                visit(child);
        }
        if (object->inherits("QQuickPopup"))
            visit(object->property("contentItem").value<QObject*>());
    };
    visit(window);
    visit(window->contentItem());
    return found;
}

// The popups (sheets, dialogs, drawers, menus, drop-down lists) and file dialogs shown in a window.
inline int openPopups(QQuickWindow* window)
{
    const QList<QObject*> objects = allObjects(window);
    return int(std::count_if(objects.begin(), objects.end(), [](QObject* o) {
        return (o->inherits("QQuickPopup") || o->inherits("QQuickAbstractDialog")) &&
               o->property("visible").toBool();
    }));
}

// Whether any object of the window, shown or not, holds `text` in one of its text properties.
inline bool holdsText(QQuickWindow* window, const QString& text)
{
    for (QObject* object : allObjects(window)) {
        const QMetaObject* meta = object->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.metaType().id() == QMetaType::QString &&
                property.read(object).toString().contains(text))
                return true;
        }
    }
    return false;
}

inline QString screenshotDir()
{
    const QString dir = QStringLiteral(ORVELLE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

class AppHarness
{
public:
    // How the account gate finds the account at start.
    enum class Account
    {
        // Signed in (a refresh token in a test store) with the cloud service unreachable: the gate
        // keeps the sign-in and goes on to the vault, as the vault screens' tests expect.
        SignedInOffline,
        // Whatever the test set up itself (store service, cloud address).
        AsSetUp,
    };

    AppHarness(QSize size = QSize(1000, 700), Account account = Account::SignedInOffline)
    {
        if (account == Account::SignedInOffline)
            signInOffline();
        Navigator::resetForTesting();
        Notices::resetForTesting();
        Dialogs::resetForTesting();
        Sheets::resetForTesting();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_engine->load(QUrl(QStringLiteral("qrc:/Orvelle/app/MainApp.qml")));
        if (m_engine->rootObjects().isEmpty())
            return;
        m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().constFirst());
        if (!m_window)
            return;
        m_window->resize(size);
        m_window->show();
        m_window->requestActivate();
        if (!QTest::qWaitForWindowExposed(m_window) || !QTest::qWaitForWindowActive(m_window))
            m_window = nullptr;
    }

    ~AppHarness()
    {
        m_engine.reset();
        if (m_signedInOffline) {
            CloudConfig::setBaseUrlForTesting(QUrl());
            SecureStore::setServiceForTesting(QString());
        }
        Navigator::resetForTesting();
        Dialogs::resetForTesting();
        Sheets::resetForTesting();
    }

    bool ok() const { return m_window != nullptr; }
    QQuickWindow* window() const { return m_window; }
    QQuickItem* stack() const { return findItem(m_window->contentItem(), QStringLiteral("navigatorStack"), false); }

    QQuickItem* item(const QString& name) const { return findItem(m_window->contentItem(), name); }

    // The app's root controller (MainAppController in MainApp.qml), e.g. to fire the inactivity lock.
    MainApp* controller() const
    {
        if (auto* app = m_window->findChild<MainApp*>())
            return app;
        return m_window->contentItem()->findChild<MainApp*>();
    }

    // The visible item `name` inside the visible item `scope`.
    QQuickItem* itemIn(const QString& scope, const QString& name) const { return findItem(item(scope), name); }

    // True when no page transition runs.
    bool settled() const
    {
        QQuickItem* s = stack();
        return s && !s->property("busy").toBool();
    }

    // Waits until the navigator's page transitions are over and removed pages are gone.
    bool waitSettled()
    {
        for (int i = 0; i < 500 && !settled(); ++i)
            QTest::qWait(10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(1);
        return settled();
    }

    // Waits until the start-up gate has shown the screen at `route` and its transition is over.
    bool waitForStartScreen(const QString& route)
    {
        if (!ok())
            return false;
        for (int i = 0; i < 500 && navigatorKey().currentRoute() != route; ++i)
            QTest::qWait(10);
        return waitSettled();
    }

    static QPoint centerOf(QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    void click(QQuickItem* item) { QTest::mouseClick(m_window, Qt::LeftButton, {}, centerOf(item)); }
    void click(const QString& name) { click(item(name)); }
    // Types ASCII text key by key into the focused item.
    void type(const QString& text)
    {
        for (QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
    }
    void key(Qt::Key key) { QTest::keyClick(m_window, key); }

    // Saves the window's content as <screenshot dir>/<name>.png.
    QImage shoot(const QString& name)
    {
        QImage image = m_window->grabWindow();
        image.save(screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
        return image;
    }

private:
    void signInOffline()
    {
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-harness"));
        awaitTask(SecureStore::clearAll());
        awaitTask(SecureStore::write(SecureStore::kRefreshToken, QStringLiteral("harness-refresh-token")));
        // A port that was free a moment ago: connections to it are refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        CloudConfig::setBaseUrlForTesting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        m_signedInOffline = true;
    }

    bool m_signedInOffline = false;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
};

} // namespace TestSupport
