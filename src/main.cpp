#include "app/MainApp.h"
#include "terminal/ResumeWatcher.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalSessions.h"
#ifdef ORVELLE_TEST_HOOKS
#include "app/tools/TestHook.h"
#endif

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Orvelle"));
    QGuiApplication::setOrganizationName(QStringLiteral("Orvelle"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ORVELLE_VERSION));
    MainApp::prepareApplication();
    ResumeWatcher resume; // after a suspend, every session checks its link at once

    int exitCode = 0;
    {
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QObject::connect(
            &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
            Qt::QueuedConnection);
#ifdef ORVELLE_TEST_HOOKS
        TestHook::installFromEnvironment(engine);
#endif
        engine.load(QUrl(QStringLiteral("qrc:/Orvelle/app/MainApp.qml")));
        exitCode = app.exec();
    }
    // The screens are gone; sessions that ran behind them (the Hosts screen or the lock in front) end
    // too. Then let the sessions' threads finish.
    TerminalSessions::instance().closeAll();
    SshSession::waitForAllWorkers(std::chrono::seconds(5));
    return exitCode;
}
