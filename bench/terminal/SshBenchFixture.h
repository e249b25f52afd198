#pragma once

// What the terminal benchmarks over SSH share: a real sshd on 127.0.0.1 with a key login, a vault holding
// the key and a host record for it, and the terminal screen opened on that host in the app window.

#include "app/AppHarness.h"
#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "core/Json.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/TerminalPage.h"
#include "terminal/TerminalView.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>
#include <nlohmann/json.hpp>

struct Fixture
{
    static constexpr const char* masterPassword = "bench master password";

    TestSupport::TempDocumentsDir documents;
    TestSupport::SshdFixture sshd;
    QString keyFile;
    Json host;

    QString start()
    {
        const auto key = sshd.generateKey(QStringLiteral("bench-ed25519"), QStringLiteral("ed25519"));
        sshd.authorize(key.publicKey);
        keyFile = sshd.directory() + QStringLiteral("/bench-ed25519");
        if (QString error = sshd.start(); !error.isEmpty())
            return error;
        if (QString problem = TestSupport::SshdFixture::ptyProblem(); !problem.isEmpty())
            return problem;
        TestSupport::awaitTask(VaultService::instance().createVault(QString::fromLatin1(masterPassword)));
        Json record = Json::object();
        record["title"] = "bench";
        record["privateKey"] = key.privateKey.trimmed().toStdString();
        record["createdAt"] = 1;
        const QString keyId = TestSupport::awaitTask(VaultService::instance().addSshKey(std::move(record)));
        host = Json::object();
        host["id"] = "1";
        host["name"] = "bench";
        host["hostname"] = "127.0.0.1";
        host["port"] = sshd.port();
        host["username"] = sshd.userName().toStdString();
        host["authMethod"] = "ssh_key";
        host["sshKeyId"] = keyId.toStdString();
        return QString();
    }

    // Takes the app window from its first screen to an unlocked vault.
    void unlock(TestSupport::AppHarness& app) const
    {
        (void)QTest::qWaitFor([] { return navigatorKey().currentRoute() != QStringLiteral("/"); }, 5000);
        app.waitSettled();
        navigatorKey().clearAndShow(QStringLiteral("/unlock"));
        app.waitSettled();
        if (!VaultService::instance().isUnlocked())
            TestSupport::awaitTask(VaultService::instance().unlockVault(QString::fromLatin1(masterPassword)));
    }
};

struct OpenTerminal
{
    TerminalPage* page = nullptr;
    TerminalView* view = nullptr;
};

// Opens the terminal screen on `host` and waits until its session is connected (the host key is trusted
// when asked); no page when it never connects.
inline OpenTerminal openTerminalPage(TestSupport::AppHarness& app, const Json& host)
{
    navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")),
                            {{QStringLiteral("host"), JsonUtil::toVariant(host).toMap()}});
    app.waitSettled();
    QQuickItem* pageItem = app.item(QStringLiteral("terminalPage"));
    auto* page =
        pageItem ? qobject_cast<TerminalPage*>(pageItem->property("controller").value<QObject*>()) : nullptr;
    auto* view = qobject_cast<TerminalView*>(app.item(QStringLiteral("terminalView")));
    if (!page || !view)
        return {};
    if (QTest::qWaitFor([&] { return Dialogs::instance().confirmOpen() || page->connected(); }, 20000) &&
        Dialogs::instance().confirmOpen())
        Dialogs::instance().answer(true);
    if (!QTest::qWaitFor([&] { return page->connected(); }, 30000))
        return {};
    QTest::qWait(500); // the prompt
    return {page, view};
}

// How a benchmark of the app window against the sshd begins: software rendering offscreen and the app's own
// set-up, then the fixture started. Runs `body(fixture, arguments)` and returns its exit code. Without an
// sshd it says why and, under --tsv, exits with 0 so that the other benchmarks of the run still run.
template <typename Body> int runAgainstSshd(int argc, char** argv, const char* name, Body body)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    MainApp::prepareApplication();
    const QStringList arguments = application.arguments();
    Fixture fixture;
    if (const QString error = fixture.start(); !error.isEmpty()) {
        std::fprintf(stderr, "%s: no sshd: %s\n", name, qPrintable(error));
        return arguments.contains(QStringLiteral("--tsv")) ? 0 : 1;
    }
    return body(fixture, arguments);
}
