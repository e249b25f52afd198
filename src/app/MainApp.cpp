/*
 * Prepares process-wide state before any window exists: locale, controls style and the embedded
 * font. start() then puts the inactivity SessionManager and the SystemLockWatcher around the
 * window and shows the start route. Locking has two paths. The started instance's lock() wipes the
 * window and emits locking() before the shared lockAndShowUnlock(), and static lockNow() goes
 * through that instance when one exists. A time-out set for testing overrides the Profile setting
 * and keeps later Profile changes from replacing it. Quitting asks first only while terminal
 * sessions are connected.
 */
#include "MainApp.h"

#include "Dialogs.h"
#include "LockSettings.h"
#include "Navigator.h"
#include "Routes.h"
#include "SessionManager.h"
#include "Sheets.h"
#include "SystemLockWatcher.h"
#include "Theme.h"
#include "WindowWipe.h"
#include "services/VaultService.h"
#include "terminal/TerminalSessions.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtDebug>
#include <optional>

namespace {
// Empty unless setInactivityTimeoutForTesting() ran; it is read only in start() and in the
// settings-change handler, so it must be set before start().
std::optional<std::chrono::milliseconds> g_inactivityTimeout; // a test's, else the setting's
// The started app, whose window the lock empties.
QPointer<MainApp> g_started;
} // namespace

MainApp::MainApp(QObject* parent) : QObject(parent) {}

MainApp::~MainApp() = default;

bool MainApp::prepareApplication()
{
    // Fixes number and date formatting whatever the system locale is.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    bool registered = false;
    QDirIterator fonts(QStringLiteral(":/orvelle/fonts"), {QStringLiteral("*.ttf")});
    while (fonts.hasNext()) {
        const int id = QFontDatabase::addApplicationFont(fonts.next());
        // Success needs at least one embedded file that provides Palette::fontFamily; a file that
        // fails to load or provides another family does not count.
        if (id >= 0 &&
            QFontDatabase::applicationFontFamilies(id).contains(QLatin1String(Palette::fontFamily)))
            registered = true;
    }
    if (!registered)
        qWarning() << "MainApp: the embedded font" << Palette::fontFamily << "could not be registered";

    // The family is set as the app font even when registration failed; the caller learns of the
    // failure from the return value.
    QFont font(QString::fromLatin1(Palette::fontFamily));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    return registered;
}

QHash<QString, QUrl> MainApp::routeTable()
{
    return {
        {Routes::start, Navigator::pageUrl(QStringLiteral("auth/AuthCheckScreen.qml"))},
        {Routes::home, Navigator::pageUrl(QStringLiteral("widgets/AppNavigation.qml"))},
        {Routes::unlock, Navigator::pageUrl(QStringLiteral("auth/UnlockVaultPage.qml"))},
        {Routes::setup, Navigator::pageUrl(QStringLiteral("auth/SetupVaultPage.qml"))},
        {Routes::auth, Navigator::pageUrl(QStringLiteral("auth/AuthPage.qml"))},
        {Routes::vaultCheck, Navigator::pageUrl(QStringLiteral("auth/VaultCheckScreen.qml"))},
        {Routes::restoreCloudVault, Navigator::pageUrl(QStringLiteral("auth/RestoreCloudVaultPage.qml"))},
    };
}

void MainApp::lockAndShowUnlock()
{
    // Order: popups are dismissed, the vault locks, terminals are hidden, and only then is the
    // stack replaced by the unlock route alone, which answers any pending push with an invalid
    // result.
    Sheets::instance().dismissAll();
    Dialogs::instance().dismissAll();
    VaultService::instance().lockVault();
    TerminalSessions::instance().hideForLock();
    navigatorKey().clearAndShow(Routes::unlock);
}

void MainApp::lockNow()
{
    // Does nothing while the vault is locked, so repeated system triggers do not wipe the window
    // again.
    if (!VaultService::instance().isUnlocked())
        return;
    // g_started is a QPointer, so it is null before start() and after that MainApp is destroyed;
    // the window wipe and locking() are then skipped.
    if (g_started)
        g_started->lock();
    else
        lockAndShowUnlock();
}

ConfirmOptions MainApp::quitDialog(int connected)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Quit Orvelle?");
    // With connected 1 the singular line is used; with 3 it reads "3 sessions are connected.
    // Quitting ends them."
    options.lines = {{connected == 1
                          ? QStringLiteral("A session is connected. Quitting ends it.")
                          : QStringLiteral("%1 sessions are connected. Quitting ends them.").arg(connected),
                      false,
                      {}}};
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Quit");
    options.destructive = true;
    return options;
}

QCoro::Task<> MainApp::_quit()
{
    auto& sessions = TerminalSessions::instance();
    if (const int connected = sessions.connectedCount(); connected > 0) {
        // The confirmation is awaited, and this object may be destroyed meanwhile, so self guards
        // the resume.
        QPointer<MainApp> self(this);
        const ConfirmOptions question = quitDialog(connected);
        const bool confirmed = co_await Dialogs::instance().confirm(question);
        // Cancelling, or losing the MainApp while the dialog was open, leaves the sessions and the
        // app running.
        if (!self || !confirmed)
            co_return;
    }
    // Reached at once when no session is connected, without any question.
    sessions.closeAll();
    QCoreApplication::quit();
}

void MainApp::lock()
{
    // The window is emptied first, then the view is told, then the shared lock path runs.
    WindowWipe::wipe(m_window);
    Q_EMIT locking();
    lockAndShowUnlock();
}

void MainApp::setInactivityTimeoutForTesting(std::chrono::milliseconds timeout)
{
    g_inactivityTimeout = timeout;
}

void MainApp::start(QQuickWindow* window)
{
    m_window = window;
    g_started = this;
    // The time-out is fixed here: the testing value when set, else the Profile setting as read at
    // this moment.
    m_session = std::make_unique<SessionManager>(
        [this] { lock(); }, g_inactivityTimeout.value_or(LockSettings::inactivityTimeout()));
    m_session->watch(window);
    // A time-out chosen in Profile counts from the moment it is chosen.
    connect(&LockSettings::notifier(), &LockSettingsNotifier::changed, this, [this] {
        // A testing time-out stays in force over Profile changes.
        if (!m_session || g_inactivityTimeout)
            return;
        m_session->setTimeout(LockSettings::inactivityTimeout());
        // Restarting the countdown makes the new time-out count from now; _onActivity() starts it
        // only while the vault is unlocked.
        m_session->_onActivity();
    });
    // System triggers go through lockNow(), so they do nothing while the vault is already locked.
    m_systemLock = std::make_unique<SystemLockWatcher>([] { lockNow(); });
    auto& navigator = navigatorKey();
    navigator.setRouteTable(routeTable());
    // The route table must be installed first, or this clearAndShow() refuses the unknown route.
    navigator.clearAndShow(Routes::start);
}
