#include "MainApp.h"

#include "Dialogs.h"
#include "Navigator.h"
#include "Routes.h"
#include "SessionManager.h"
#include "Sheets.h"
#include "Theme.h"
#include "WindowWipe.h"
#include "services/VaultService.h"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtDebug>

namespace {
std::chrono::milliseconds g_inactivityTimeout = SessionManager::defaultTimeout;
}

MainApp::MainApp(QObject* parent) : QObject(parent) {}

MainApp::~MainApp() = default;

bool MainApp::prepareApplication()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    bool registered = false;
    QDirIterator fonts(QStringLiteral(":/orvelle/fonts"), {QStringLiteral("*.ttf")});
    while (fonts.hasNext()) {
        const int id = QFontDatabase::addApplicationFont(fonts.next());
        if (id >= 0 &&
            QFontDatabase::applicationFontFamilies(id).contains(QLatin1String(Palette::fontFamily)))
            registered = true;
    }
    if (!registered)
        qWarning() << "MainApp: the embedded font" << Palette::fontFamily << "could not be registered";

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
    Sheets::instance().dismissAll();
    Dialogs::instance().dismissAll();
    VaultService::instance().lockVault();
    navigatorKey().clearAndShow(Routes::unlock);
}

void MainApp::lock()
{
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
    m_session = std::make_unique<SessionManager>([this] { lock(); }, g_inactivityTimeout);
    m_session->watch(window);
    auto& navigator = navigatorKey();
    navigator.setRouteTable(routeTable());
    navigator.clearAndShow(Routes::start);
}
