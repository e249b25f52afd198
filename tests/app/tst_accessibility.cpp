// What a screen reader and a keyboard user get from the real app window: every control on every
// screen has an accessible name and role, Tab walks the controls in reading order, Return presses a
// screen's main button and Escape closes sheets, drawers and dialogs.

#include "app/AppHarness.h"
#include "auth/SetupVaultPage.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/RefusedPort.h"
#include "support/TempDocumentsDir.h"
#include "terminal/TerminalPage.h"

#include <QAccessible>
#include <QQuickItem>
#include <QTest>
#include <QtGui/private/qguiapplication_p.h>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using TestSupport::AppHarness;
using TestSupport::awaitTask;

namespace {

const QString password = QStringLiteral("Orvelle#2024");

// What the item's Accessible.* properties hold, when it has any.
QObject* accessibleAttached(QQuickItem* item)
{
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

QAccessibleInterface* accessibleOf(QQuickItem* item)
{
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

// The name a screen reader announces. Qt withholds the name of a text field in password mode; such a
// field is announced by its description.
QString accessibleName(QQuickItem* item)
{
    QAccessibleInterface* iface = accessibleOf(item);
    if (!iface)
        return {};
    const QString name = iface->text(QAccessible::Name);
    if (name.isEmpty() && iface->state().passwordEdit)
        return iface->text(QAccessible::Description);
    return name;
}

// Items a user can act on: they take mouse buttons or the Tab focus. Scroll areas and scroll bars
// are moved by the wheel and keys of what they hold; tap catchers behind forms mark themselves ignored.
bool isInteractive(QQuickItem* item)
{
    if (!item->isEnabled())
        return false;
    if (item->acceptedMouseButtons() == Qt::NoButton && !item->activeFocusOnTab())
        return false;
    // Texts take the mouse for links only; read-only, they are named by their text.
    if (item->inherits("QQuickFlickable") || item->inherits("QQuickScrollBar") ||
        item->inherits("QQuickScrollView") || item->inherits("QQuickOverlay") ||
        item->inherits("QQuickPopupItem") || item->inherits("QQuickText"))
        return false;
    // The dimmed backdrop behind a popup belongs to the popup, which closes on a tap there and on Escape.
    if (item->parentItem() && item->parentItem()->inherits("QQuickOverlay"))
        return false;
    QObject* attached = accessibleAttached(item);
    return !(attached && attached->property("ignored").toBool());
}

QString describe(QQuickItem* item)
{
    QString path;
    for (QQuickItem* at = item; at; at = at->parentItem()) {
        if (!at->objectName().isEmpty()) {
            path = at->objectName() + (path.isEmpty() ? QString() : QStringLiteral("/") + path);
            if (path.count(QLatin1Char('/')) >= 2)
                break;
        }
    }
    return QStringLiteral("%1 (%2)").arg(path, QString::fromLatin1(item->metaObject()->className()));
}

void collectProblems(QQuickItem* item, QStringList& problems)
{
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    if (isInteractive(item)) {
        QAccessibleInterface* iface = accessibleOf(item);
        if (!iface)
            problems << describe(item) + QStringLiteral(": not exposed");
        else if (accessibleName(item).trimmed().isEmpty())
            problems << describe(item) + QStringLiteral(": no name");
        else if (iface->role() == QAccessible::NoRole || iface->role() == QAccessible::Client)
            problems << describe(item) + QStringLiteral(": no role");
    }
    // A button's indicator and label are parts of the button.
    if (item->inherits("QQuickAbstractButton"))
        return;
    for (QQuickItem* child : item->childItems())
        collectProblems(child, problems);
}

// The control a user acts on in `item`: the item itself or its first interactive descendant.
QQuickItem* controlIn(QQuickItem* item)
{
    if (!item || isInteractive(item))
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = controlIn(child))
            return found;
    }
    return nullptr;
}

// The window's visible controls without an accessible name or role.
QStringList unnamedControls(AppHarness& app)
{
    QStringList problems;
    collectProblems(app.window()->contentItem(), problems);
    return problems;
}

// The controls the Tab key visits from the current focus until it comes back round (at most `limit`).
QList<QQuickItem*> tabCycle(AppHarness& app, int limit = 60)
{
    QList<QQuickItem*> visited;
    QQuickItem* first = app.window()->activeFocusItem();
    for (int i = 0; i < limit; ++i) {
        app.key(Qt::Key_Tab);
        QQuickItem* now = app.window()->activeFocusItem();
        if (!now || now == first || visited.contains(now))
            break;
        visited << now;
    }
    return visited;
}

// Consecutive controls in reading order: the next one below, or beside it further right.
QString readingOrderFault(const QList<QQuickItem*>& order)
{
    for (qsizetype i = 1; i < order.size(); ++i) {
        const QRectF a = AppHarness::sceneRect(order[i - 1]);
        const QRectF b = AppHarness::sceneRect(order[i]);
        const bool below = b.top() >= a.bottom() - 1;
        const bool sameRowRight = b.top() < a.bottom() && a.top() < b.bottom() && b.left() >= a.left();
        if (!below && !sameRowRight)
            return QStringLiteral("%1 at %2,%3 comes after %4 at %5,%6")
                .arg(accessibleName(order[i]))
                .arg(b.x())
                .arg(b.y())
                .arg(accessibleName(order[i - 1]))
                .arg(a.x())
                .arg(a.y());
    }
    return {};
}

QStringList namesOf(const QList<QQuickItem*>& items)
{
    QStringList names;
    for (QQuickItem* item : items)
        names << accessibleName(item);
    return names;
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

    static QStringList routes() { return navigatorKey().routes(); }
    static QString textOf(QQuickItem* item)
    {
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    // The home screen on an unlocked vault holding one host and one key.
    static bool openHome(AppHarness& app)
    {
        if (!app.waitForStartScreen(QStringLiteral("/setup")))
            return false;
        awaitTask(VaultService::instance().createVault(password));
        Json key = Json::object();
        key["title"] = "Laptop key";
        key["keyType"] = "ED25519";
        key["privateKey"] = "-----BEGIN OPENSSH PRIVATE KEY-----\n-----END OPENSSH PRIVATE KEY-----\n";
        awaitTask(VaultService::instance().addSshKey(key));
        Json host = Json::object();
        host["id"] = "h1";
        host["name"] = "Web";
        host["hostname"] = "127.0.0.1";
        host["port"] = 22;
        host["username"] = "root";
        host["label"] = "Prod";
        host["authMethod"] = "password";
        host["password"] = "secret";
        awaitTask(VaultService::instance().addHost(host));
        navigatorKey().clearAndShow(QStringLiteral("/home"));
        return app.waitSettled();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Assistive technology is on, as when a screen reader runs: Qt Quick's controls and texts then
        // publish their names and roles. The offscreen platform has no accessibility bridge to do it.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        QVERIFY(QAccessible::isActive());
        TestSupport::prepareViewTests();
    }

    void init() { m_docs = std::make_unique<TestSupport::TempDocumentsDir>(); }
    void cleanup() { m_docs.reset(); }

    void accountScreenNamesTabOrderAndReturn()
    {
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-a11y"));
        awaitTask(SecureStore::clearAll());
        CloudConfig::setBaseUrlForTesting(TestSupport::refusedUrl());
        {
            AppHarness app(QSize(1000, 900), AppHarness::Account::AsSetUp);
            QVERIFY(app.ok());
            QTRY_COMPARE(routes(), QStringList{QStringLiteral("/auth")});
            QVERIFY(app.waitSettled());
            QVERIFY2(unnamedControls(app).isEmpty(),
                     qPrintable(unnamedControls(app).join(QLatin1Char('\n'))));

            QQuickItem* email = app.itemIn(QStringLiteral("emailField"), QStringLiteral("textInput"));
            QTRY_VERIFY(email->hasActiveFocus());
            QCOMPARE(accessibleName(email), QStringLiteral("Email"));
            QCOMPARE(accessibleOf(email)->role(), QAccessible::EditableText);
            const QList<QQuickItem*> order = tabCycle(app);
            QVERIFY2(readingOrderFault(QList<QQuickItem*>{email} + order).isEmpty(),
                     qPrintable(readingOrderFault(QList<QQuickItem*>{email} + order)));
            const QString mainText = app.item(QStringLiteral("authMainButton"))->property("text").toString();
            QCOMPARE(namesOf(order).mid(0, 1), QStringList{mainText});
            QVERIFY2(namesOf(order).contains(QStringLiteral("Terms of Service")),
                     qPrintable(namesOf(order).join(", ")));
            QVERIFY2(namesOf(order).contains(QStringLiteral("Privacy Policy")),
                     qPrintable(namesOf(order).join(", ")));
            QCOMPARE(namesOf(order).constLast(), QStringLiteral("Change")); // the server line comes last
            QTRY_VERIFY(email->hasActiveFocus());                           // round again

            // Return on the focused main button presses it: a bad address is refused as by a click.
            app.type(QStringLiteral("not-an-address"));
            app.key(Qt::Key_Tab);
            QCOMPARE(app.window()->activeFocusItem(), app.item(QStringLiteral("authMainButton")));
            Notices::resetForTesting();
            app.key(Qt::Key_Return);
            QTRY_VERIFY(!Notices::instance().current().empty());
            app.shoot(QStringLiteral("a11y-account-return"));
        }
        CloudConfig::setBaseUrlForTesting(QUrl());
        SecureStore::setServiceForTesting(QString());
    }

    // Tab from the master password field to the main button and Return: the screen acts on it.
    void vaultScreensReturnOnTheMainButton()
    {
        {
            AppHarness app;
            QVERIFY(app.ok());
            QTRY_COMPARE(routes(), QStringList{QStringLiteral("/setup")});
            QVERIFY(app.waitSettled());
            QVERIFY2(unnamedControls(app).isEmpty(),
                     qPrintable(unnamedControls(app).join(QLatin1Char('\n'))));
            QQuickItem* master =
                app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("passwordInput"));
            QTRY_VERIFY(master->hasActiveFocus());
            QCOMPARE(accessibleName(master), QStringLiteral("Master Password"));
            app.type(password);
            const QList<QQuickItem*> order = tabCycle(app);
            QVERIFY2(readingOrderFault(QList<QQuickItem*>{master} + order).isEmpty(),
                     qPrintable(readingOrderFault(QList<QQuickItem*>{master} + order)));
            QCOMPARE(namesOf(order),
                     (QStringList{QStringLiteral("Show password"), QStringLiteral("Confirm Password"),
                                  QStringLiteral("Show password"), SetupVaultPage::strongEncryptionText(),
                                  QStringLiteral("Create Vault")}));
            order[1]->forceActiveFocus(Qt::TabFocusReason);
            app.type(password);
            app.key(Qt::Key_Tab);
            app.key(Qt::Key_Tab);
            app.key(Qt::Key_Tab);
            QCOMPARE(app.window()->activeFocusItem(), app.item(QStringLiteral("createVaultButton")));
            app.key(Qt::Key_Return);
            QTRY_COMPARE(routes(), QStringList{QStringLiteral("/home")});
            QVERIFY(app.waitSettled());
        }
        VaultService::instance().lockVault();
        {
            AppHarness app;
            QVERIFY(app.ok());
            QTRY_COMPARE(routes(), QStringList{QStringLiteral("/unlock")});
            QVERIFY(app.waitSettled());
            QVERIFY2(unnamedControls(app).isEmpty(),
                     qPrintable(unnamedControls(app).join(QLatin1Char('\n'))));
            QQuickItem* master =
                app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("passwordInput"));
            QTRY_VERIFY(master->hasActiveFocus());
            app.type(QStringLiteral("wrong"));
            app.key(Qt::Key_Tab);
            app.key(Qt::Key_Tab);
            QCOMPARE(app.window()->activeFocusItem(), app.item(QStringLiteral("unlockButton")));
            app.key(Qt::Key_Return);
            QTRY_COMPARE(textOf(app.item(QStringLiteral("errorText"))),
                         QStringLiteral("Incorrect password. Please try again."));

            // The forgotten-password question: named buttons, and Escape answers no.
            app.key(Qt::Key_Tab);
            QCOMPARE(app.window()->activeFocusItem(), app.item(QStringLiteral("forgotPasswordButton")));
            app.key(Qt::Key_Space);
            QTRY_VERIFY(app.item(QStringLiteral("confirmButton")));
            QVERIFY2(unnamedControls(app).isEmpty(),
                     qPrintable(unnamedControls(app).join(QLatin1Char('\n'))));
            app.key(Qt::Key_Escape);
            QTRY_VERIFY(!Dialogs::instance().confirmOpen());
            QCOMPARE(routes(), QStringList{QStringLiteral("/unlock")});
        }
    }

    void homeTabsAndSheetsAreNamedAndEscapeCloses()
    {
        AppHarness app(QSize(1000, 1400));
        QVERIFY(openHome(app));

        // Every tab, chosen from the rail by keyboard.
        const QStringList tabs{QStringLiteral("Hosts"), QStringLiteral("Keys"), QStringLiteral("Snips"),
                               QStringLiteral("Profile")};
        for (const QString& tab : tabs) {
            QQuickItem* railItem = controlIn(app.item(QStringLiteral("railItem") + tab));
            QVERIFY(railItem);
            QCOMPARE(accessibleName(railItem), tab);
            railItem->forceActiveFocus(Qt::TabFocusReason);
            app.key(Qt::Key_Return);
            QTRY_VERIFY(app.itemIn(QStringLiteral("tabContent"), tab.toLower() + QStringLiteral("Title")));
            QTRY_VERIFY(!app.item(tab.toLower() + QStringLiteral("Spinner"))); // a screen that loads is done
            const QStringList problems = unnamedControls(app);
            QVERIFY2(problems.isEmpty(),
                     qPrintable(tab + QStringLiteral(":\n") + problems.join(QLatin1Char('\n'))));
        }

        // Each editor sheet: named controls, then Escape closes it with nothing saved.
        struct SheetCase
        {
            const char* tab;
            const char* opener;
            const char* sheet;
            const char* menuItem = nullptr; // the opener's menu entry that opens the sheet
        };
        const SheetCase sheets[] = {
            {"Hosts", "addHostButton", "addHostSheet", "addHostMenuItem"},
            {"Keys", "addKeyButton", "addKeySheet"},
            {"Snips", "addSnipFab", "addSnipSheet"},
        };
        for (const SheetCase& c : sheets) {
            const QString sheet = QString::fromLatin1(c.sheet);
            app.click(QStringLiteral("railItem") + QLatin1String(c.tab));
            QTRY_VERIFY(app.item(QString::fromLatin1(c.opener)));
            QQuickItem* opener = controlIn(app.item(QString::fromLatin1(c.opener)));
            QVERIFY(!accessibleName(opener).isEmpty());
            QAccessibleInterface* openerIface = accessibleOf(opener);
            QVERIFY(openerIface->actionInterface());
            openerIface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            if (c.menuItem)
                app.click(QString::fromLatin1(c.menuItem));
            QVERIFY(app.waitStill(sheet));
            QStringList problems = unnamedControls(app);
            if (sheet == QStringLiteral("addHostSheet")) {
                // The key method's selector and inline key form.
                app.click(QStringLiteral("methodCard_ssh_key_passphrase"));
                QTRY_VERIFY(app.item(QStringLiteral("sshKeySelector")));
                problems += unnamedControls(app);
            }
            if (sheet == QStringLiteral("addKeySheet")) {
                app.click(QStringLiteral("hasPassphraseBox"));
                QTRY_VERIFY(app.item(QStringLiteral("keyPassphraseField")));
                problems += unnamedControls(app);
            }
            QVERIFY2(problems.isEmpty(),
                     qPrintable(sheet + QStringLiteral(":\n") + problems.join(QLatin1Char('\n'))));
            app.shoot(QStringLiteral("a11y-") + sheet);
            app.key(Qt::Key_Escape);
            QVERIFY2(app.waitSheetGone(sheet), c.sheet);
        }
    }

    void hostSheetTabOrderFollowsTheForm()
    {
        AppHarness app(QSize(1000, 1400));
        QVERIFY(openHome(app));
        app.click(QStringLiteral("addHostButton"));
        app.click(QStringLiteral("addHostMenuItem"));
        QVERIFY(app.waitStill(QStringLiteral("addHostSheet")));
        const QList<QQuickItem*> order = tabCycle(app);
        QVERIFY2(readingOrderFault(order).isEmpty(), qPrintable(readingOrderFault(order)));
        const QStringList names = namesOf(order);
        const QStringList expected{
            QStringLiteral("Close"), QStringLiteral("Name"),     QStringLiteral("Host IP/Hostname"),
            QStringLiteral("Label"), QStringLiteral("Username"), QStringLiteral("Port"),
        };
        QCOMPARE(names.mid(0, expected.size()), expected);
        QVERIFY2(names.contains(QStringLiteral("Password")), qPrintable(names.join(", ")));
        QCOMPARE(names.constLast(), QStringLiteral("Add Host"));
        // Tab never leaves the sheet for the screen under it.
        for (QQuickItem* item : order)
            QVERIFY2(
                TestSupport::findItem(app.item(QStringLiteral("addHostSheet")), item->objectName(), true),
                qPrintable(describe(item)));

        // Space on a method card chooses it.
        QQuickItem* keyCard = app.item(QStringLiteral("methodCard_ssh_key"));
        QQuickItem* keyCardArea = nullptr;
        for (QQuickItem* item : order) {
            if (item->parentItem() == keyCard)
                keyCardArea = item;
        }
        QVERIFY(keyCardArea);
        keyCardArea->forceActiveFocus(Qt::TabFocusReason);
        app.key(Qt::Key_Space);
        QTRY_VERIFY(app.item(QStringLiteral("sshKeySelector")));
        app.key(Qt::Key_Escape);
        QVERIFY(app.waitSheetGone(QStringLiteral("addHostSheet")));
    }

    void terminalHeaderAndSnipsDrawer()
    {
        AppHarness app;
        QVERIFY(openHome(app));
        const quint16 port = TestSupport::refusedPort();
        QVariantMap host{{QStringLiteral("id"), QStringLiteral("h9")},
                         {QStringLiteral("name"), QStringLiteral("Nowhere")},
                         {QStringLiteral("hostname"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("port"), port},
                         {QStringLiteral("username"), QStringLiteral("root")},
                         {QStringLiteral("authMethod"), QStringLiteral("password")},
                         {QStringLiteral("password"), QStringLiteral("x")}};
        navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")),
                                {{QStringLiteral("host"), host}});
        QVERIFY(app.waitSettled());
        QTRY_VERIFY(app.item(QStringLiteral("terminalPage")));
        QCOMPARE(accessibleName(app.item(QStringLiteral("snipsButton"))), QStringLiteral("Snips"));
        QCOMPARE(accessibleName(app.item(QStringLiteral("closeButton"))), QStringLiteral("Close"));
        QVERIFY2(unnamedControls(app).isEmpty(), qPrintable(unnamedControls(app).join(QLatin1Char('\n'))));

        app.click(QStringLiteral("snipsButton"));
        QObject* drawer =
            app.item(QStringLiteral("terminalPage"))->findChild<QObject*>(QStringLiteral("snipsDrawer"));
        QVERIFY(drawer);
        QTRY_VERIFY(drawer->property("opened").toBool());
        QTRY_VERIFY(app.item(QStringLiteral("drawerSnipCard0")));
        QVERIFY2(unnamedControls(app).isEmpty(), qPrintable(unnamedControls(app).join(QLatin1Char('\n'))));
        app.click(QStringLiteral("drawerAddToggle"));
        QTRY_VERIFY(app.item(QStringLiteral("drawerAddForm")));
        QVERIFY2(unnamedControls(app).isEmpty(), qPrintable(unnamedControls(app).join(QLatin1Char('\n'))));
        app.key(Qt::Key_Escape);
        QTRY_VERIFY(!drawer->property("visible").toBool());
    }

    void cleanupTestCase()
    {
        // The last page closed while its connecting animation waited for its next frame; that frame comes
        // at most one interval later and ends the animation. Exiting before it would cut the coroutine off.
        QTest::qWait(int(2 * TerminalPage::defaultFrameInterval.count()));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
