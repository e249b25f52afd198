#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Orvelle"));
    QGuiApplication::setOrganizationName(QStringLiteral("Orvelle"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ORVELLE_VERSION));

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Orvelle/Main.qml")));
    return app.exec();
}
