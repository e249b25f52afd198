#include "app/MainApp.h"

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

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Orvelle/app/MainApp.qml")));
    return app.exec();
}
