// Renders each screen of the app offscreen to PNG files, so anyone can look at what a user sees.
// usage: orvelle_screenshots OUTPUT_DIR
// Works on a temporary documents directory; the user's vault is never touched.

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Theme.h"
#include "auth/SetupVaultPage.h"
#include "auth/UnlockVaultPage.h"
#include "services/VaultFile.h"
#include "services/VaultService.h"
#include "widgets/AppNavigation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>

// Imports the statically linked QML plugin so the engine can resolve the app's types.
Q_IMPORT_QML_PLUGIN(OrvellePlugin)

namespace {

// Depth-first search by objectName. Invisible items and their subtrees are skipped, and the first
// match wins.
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Runs the event loop for a fixed time so animations and timers progress. Unlike waitFor, it never
// returns early.
void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Polls the condition between event batches and returns false once ms milliseconds (10 s by
// default) pass without it. The callers here ignore that and carry on.
bool waitFor(const std::function<bool()>& condition, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

template <typename Controller>
Controller* controllerOf(QQuickWindow* window, const QString& page)
{
    QQuickItem* item = nullptr;
    // The condition assigns item, so after waitFor it holds the found page, or null on time-out.
    waitFor([&] { return (item = findItem(window->contentItem(), page)) != nullptr; });
    // The page's controller property must hold an object of the requested type. Otherwise the cast
    // gives null and main skips that part of the tour.
    return item ? qobject_cast<Controller*>(item->property("controller").value<QObject*>()) : nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    // Exits 2 on wrong usage. It exits 1 when the QML fails to load or any screenshot cannot be
    // written.
    if (argc != 2) {
        err << "usage: orvelle_screenshots OUTPUT_DIR\n";
        return 2;
    }
    const QString outDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(outDir);
    // The temporary directory is removed when main returns; the override pointing at it is cleared
    // just before.
    QTemporaryDir documents;
    VaultFile::setDocumentsDirectoryForTesting(documents.path());

    // Selects the software scene graph backend, which renders on the CPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    MainApp::prepareApplication();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Orvelle/app/MainApp.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    // Every shot except the resized ones uses 1000 by 700.
    window->resize(1000, 700);

    int failures = 0;
    int number = 0;
    auto shoot = [&](const QString& name) {
        spin(Theme::pageTransitionDuration + 200); // transitions and the text cursor settle
        // Files are numbered in shot order with two digits, so the first shot is
        // OUTPUT_DIR/01-setup.png.
        const QString file = QStringLiteral("%1/%2-%3.png").arg(outDir).arg(++number, 2, 10, QLatin1Char('0')).arg(name);
        if (!window->grabWindow().save(file)) {
            err << "cannot write " << file << "\n";
            ++failures;
        } else {
            QTextStream(stdout) << file << "\n";
        }
    };
    auto& navigator = navigatorKey();
    // True only when the stack holds exactly that one route, so a page pushed on top does not
    // count.
    auto routeIs = [&](const char* route) { return navigator.routes() == QStringList{QString::fromLatin1(route)}; };

    // Each step waits for its route before shooting; after a time-out the shot shows whatever is
    // on screen.
    waitFor([&] { return routeIs("/setup"); });
    shoot(QStringLiteral("setup"));

    if (auto* setup = controllerOf<SetupVaultPage>(window, QStringLiteral("setupVaultPage"))) {
        setup->setPassword(QStringLiteral("Orvelle1"));
        setup->setConfirmation(QStringLiteral("Orvelle1"));
        // The result of this first create is shot as setup-error before a different password is
        // entered.
        setup->create();
        shoot(QStringLiteral("setup-error"));
        setup->setPassword(QStringLiteral("Orvelle#2024"));
        setup->setConfirmation(QStringLiteral("Orvelle#2024"));
        setup->togglePasswordHidden();
        shoot(QStringLiteral("setup-strong"));
        // The second create is followed by the wait for /home below.
        setup->create();
    }
    waitFor([&] { return routeIs("/home"); });
    shoot(QStringLiteral("home-hosts"));
    if (auto* home = controllerOf<AppNavigation>(window, QStringLiteral("appNavigation"))) {
        // Steps through the other tabs; the tab shown first is shot above as home-hosts.
        home->selectTab(AppNavigation::Keys);
        shoot(QStringLiteral("home-keys"));
        home->selectTab(AppNavigation::Snips);
        shoot(QStringLiteral("home-snips"));
        home->selectTab(AppNavigation::Profile);
        shoot(QStringLiteral("home-profile"));
    }
    // Shoots a narrow window, then restores the standard size for the following shots.
    window->resize(420, 700);
    shoot(QStringLiteral("home-narrow"));
    window->resize(1000, 700);

    MainApp::lockAndShowUnlock();
    waitFor([&] { return routeIs("/unlock"); });
    shoot(QStringLiteral("unlock"));
    if (auto* unlock = controllerOf<UnlockVaultPage>(window, QStringLiteral("unlockVaultPage"))) {
        unlock->setPassword(QStringLiteral("wrong password"));
        unlock->unlock();
        // The error message is set only once the unlock attempt has failed, so the shot waits for
        // that result.
        waitFor([&] { return !unlock->errorMessage().isEmpty(); });
        shoot(QStringLiteral("unlock-error"));
        unlock->forgotPassword();
        shoot(QStringLiteral("forgot-password-dialog"));
        // Answers the forgot-password dialog with true, after which the tour waits for /setup.
        Dialogs::instance().answer(true);
    }
    waitFor([&] { return routeIs("/setup"); });
    shoot(QStringLiteral("setup-after-reset"));

    // Shoots the setup page in a window with little height.
    window->resize(1000, 360);
    shoot(QStringLiteral("setup-short-window"));

    VaultFile::setDocumentsDirectoryForTesting(QString());
    return failures == 0 ? 0 : 1;
}
