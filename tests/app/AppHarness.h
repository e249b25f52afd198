#pragma once

// Runs the real app window (MainApp.qml) offscreen for view tests: finds items by objectName, clicks
// and types with real mouse and key events, waits for page transitions and for items to stand still,
// and saves what it shows as PNG files under the folder ORVELLE_SCREENSHOT_DIR names.

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Sheets.h"
#include "app/StandsStill.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "support/AwaitTask.h"
#include "support/EnvironmentPath.h"
#include "support/RefusedPort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSet>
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

// Whether a popup of the window is shown but has not finished opening (its enter transition runs).
inline bool popupOpening(QQuickWindow* window)
{
    const QList<QObject*> objects = allObjects(window);
    return std::any_of(objects.begin(), objects.end(), [](QObject* o) {
        return o->inherits("QQuickPopup") && o->property("visible").toBool() &&
               !o->property("opened").toBool();
    });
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
    const QString dir = environmentPath("ORVELLE_SCREENSHOT_DIR");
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
    QQuickItem* stack() const
    {
        return findItem(m_window->contentItem(), QStringLiteral("navigatorStack"), false);
    }

    QQuickItem* item(const QString& name) const { return findItem(m_window->contentItem(), name); }

    // The popup (sheet, dialog, drawer, menu) named `name`, shown or not; null when there is none.
    QObject* popup(const QString& name) const
    {
        for (QObject* object : allObjects(m_window)) {
            if (object->inherits("QQuickPopup") && object->objectName() == name)
                return object;
        }
        return nullptr;
    }

    // The app's root controller (MainAppController in MainApp.qml), e.g. to fire the inactivity lock.
    MainApp* controller() const
    {
        if (auto* app = m_window->findChild<MainApp*>())
            return app;
        return m_window->contentItem()->findChild<MainApp*>();
    }

    // The visible item `name` inside the visible item `scope`.
    QQuickItem* itemIn(const QString& scope, const QString& name) const
    {
        return findItem(item(scope), name);
    }

    // True when no page transition runs.
    bool settled() const
    {
        QQuickItem* s = stack();
        return s && !s->property("busy").toBool();
    }

    // Waits until the navigator's page transitions are over and removed pages are gone.
    bool waitSettled()
    {
        // Generous: a transition takes a fraction of a second, but a loaded machine draws its frames late.
        if (!QTest::qWaitFor([this] { return settled(); }, 30000))
            return false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return settled();
    }

    // Waits until the start-up gate has shown the screen at `route` and its transition is over.
    bool waitForStartScreen(const QString& route)
    {
        if (!ok() || !QTest::qWaitFor([&] { return navigatorKey().currentRoute() == route; }, 10000))
            return false;
        return waitSettled();
    }

    // Lets the window draw a frame at least one animation tick from now, so that whatever was moving
    // has moved. False when no frame comes.
    bool nextFrame()
    {
        QElapsedTimer clock;
        clock.start();
        bool drawn = false;
        const QMetaObject::Connection frames =
            QObject::connect(m_window, &QQuickWindow::frameSwapped, m_window,
                             [&] { drawn = drawn || clock.elapsed() >= animationTickMs; });
        const bool came = QTest::qWaitFor(
            [&] {
                if (!drawn)
                    m_window->update();
                return drawn;
            },
            5000);
        QObject::disconnect(frames);
        return came;
    }

    // Waits until `item` is shown and stands still: at the same place in the scene across two frames,
    // with no popup still opening. False when it does not within the time-out.
    bool waitStill(QQuickItem* item, int timeoutMs = 5000)
    {
        const QPointer<QQuickItem> watched(item);
        return waitStillAs([&] { return watched && watched->isVisible() ? watched.data() : nullptr; },
                           timeoutMs) != nullptr;
    }

    // Waits until the item `name` is shown and stands still; null when it does not within the time-out.
    QQuickItem* waitStill(const QString& name, int timeoutMs = 5000)
    {
        return waitStillAs([&] { return item(name); }, timeoutMs);
    }

    // Waits until no sheet is open and the item `name` (the sheet's page) has left the window.
    bool waitSheetGone(const QString& name)
    {
        return QTest::qWaitFor([&] { return Sheets::instance().count() == 0 && !item(name); }, 5000);
    }

    static QPoint centerOf(QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    static QRectF sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // Scrolls every flickable around `item` so that its middle is in view, as a person scrolls to what
    // lies below the fold before clicking it.
    static void scrollIntoView(QQuickItem* item)
    {
        for (QQuickItem* area = item->parentItem(); area; area = area->parentItem()) {
            if (!area->inherits("QQuickFlickable"))
                continue;
            const qreal y = item->mapToItem(area, QPointF(0, item->height() / 2)).y();
            if (y >= 0 && y <= area->height())
                continue;
            const qreal top = area->property("originY").toReal();
            const qreal bottom =
                top + qMax<qreal>(0, area->property("contentHeight").toReal() - area->height());
            const qreal contentY = area->property("contentY").toReal() + y - area->height() / 2;
            area->setProperty("contentY", qBound(top, contentY, bottom));
        }
    }

    // Clicks the middle of `item` once it stands still, scrolled into view. A missing item fails the test.
    void click(QQuickItem* item)
    {
        if (!item)
            QFAIL("click: there is no such item (its look-up found nothing)");
        scrollIntoView(item);
        if (!waitStill(item))
            QFAIL(qPrintable(
                QStringLiteral("click: %1 is not shown or does not stand still").arg(describe(item))));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centerOf(item));
    }
    // Clicks the item `name` once it is shown and stands still. A missing item fails the test.
    void click(const QString& name)
    {
        QQuickItem* target = waitStill(name);
        if (!target)
            QFAIL(qPrintable(
                QStringLiteral("click: no item named \"%1\" is shown and standing still").arg(name)));
        scrollIntoView(target);
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centerOf(target));
    }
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
    // Qt Quick's animations advance on a timer of this interval.
    static constexpr qint64 animationTickMs = 17;

    // The item `find` returns once it stands still; `find` looks it up afresh on each frame.
    template <typename Find> QQuickItem* waitStillAs(Find find, int timeoutMs)
    {
        StillnessWatch watch;
        QPointer<QQuickItem> watched;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            QQuickItem* now = find();
            if (now != watched) { // another item, or none: watch afresh
                watched = now;
                watch = {};
            }
            if (watch.look(watched && !popupOpening(m_window) ? std::optional(sceneRect(watched))
                                                              : std::nullopt))
                return watched;
            if (!nextFrame())
                return nullptr;
        }
        return nullptr;
    }

    static QString describe(QQuickItem* item)
    {
        const QString name = item->objectName();
        return name.isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : name;
    }

    void signInOffline()
    {
        // Each test program has its own entries: the view tests run at the same time, on one keyring.
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-harness-") +
                                          QCoreApplication::applicationName());
        awaitTask(SecureStore::clearAll());
        awaitTask(SecureStore::write(SecureStore::kRefreshToken, QStringLiteral("harness-refresh-token")));
        CloudConfig::setBaseUrlForTesting(refusedUrl());
        m_signedInOffline = true;
    }

    bool m_signedInOffline = false;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
};

} // namespace TestSupport
