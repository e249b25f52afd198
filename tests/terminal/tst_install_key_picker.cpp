// The terminal screen's "Install Public Key on This Host" through its controller, against a real sshd
// whose user has a home of the test's own (HOME and AuthorizedKeysFile point into a temporary directory).

#include "app/Dialogs.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/InstallKeyPicker.h"
#include "terminal/SshKeyGenerator.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalPage.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using TestSupport::awaitTask;

namespace {

VaultService& vault()
{
    return VaultService::instance();
}

// Text of the most recent notice only; earlier notices are not checked.
QString noticeText()
{
    return Notices::instance().last().text;
}

// Polls up to 30 seconds for a confirm dialog; a timeout returns false and fails the QVERIFY
// around it.
bool waitForQuestion()
{
    return QTest::qWaitFor([] { return Dialogs::instance().confirmOpen(); }, 30000);
}

} // namespace

class InstallKeyPickerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void installThenSwitchTheHostToTheKey();

private:
    std::unique_ptr<TestSupport::TempDocumentsDir> m_documents;
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    QString m_loginKeyId;
};

void InstallKeyPickerTest::initTestCase()
{
    if (const QString problem = TestSupport::SshdFixture::ptyProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    m_documents = std::make_unique<TestSupport::TempDocumentsDir>();
    awaitTask(vault().createVault(QStringLiteral("master password")));
    // A 1 ms frame interval lets page updates land quickly; cleanupTestCase restores the default.
    TerminalPage::setFrameIntervalForTesting(1ms);
    m_sshd = std::make_unique<TestSupport::SshdFixture>();
    const QString home = m_sshd->directory() + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(home));
    // As in the key-install test, sshd also reads a second authorized_keys in the fixture
    // directory, which is why the home file later holds only the new key.
    m_sshd->setExtraConfig(
        QStringLiteral("SetEnv HOME=%1\nAuthorizedKeysFile %1/.ssh/authorized_keys %2/authorized_keys\n")
            .arg(home, m_sshd->directory()));
    const auto login = m_sshd->generateKey(QStringLiteral("login"), QStringLiteral("ed25519"));
    m_sshd->authorize(login.publicKey);
    // The login key goes into the vault trimmed, and the host refers to it through m_loginKeyId.
    m_loginKeyId =
        awaitTask(vault().addSshKey(Json{{"title", "login"},
                                         {"keyType", "Ed25519"},
                                         {"privateKey", login.privateKey.trimmed().toStdString()}}));
    const QString error = m_sshd->start();
    if (error.contains(QLatin1String("unshare")))
        QSKIP(qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void InstallKeyPickerTest::cleanupTestCase()
{
    // Navigator is reset and workers are drained before sshd stops and the temporary documents
    // directory goes away.
    Navigator::resetForTesting();
    QVERIFY(SshSession::waitForAllWorkers(30s));
    TerminalPage::setFrameIntervalForTesting(TerminalPage::defaultFrameInterval);
    m_sshd.reset();
    m_documents.reset();
}

void InstallKeyPickerTest::installThenSwitchTheHostToTheKey()
{
    Json host{{"id", "h1"},
              {"name", "fixture"},
              {"hostname", m_sshd->host().toStdString()},
              {"port", m_sshd->port()},
              {"username", m_sshd->userName().toStdString()},
              {"authMethod", "ssh_key"},
              {"sshKeyId", m_loginKeyId.toStdString()}};
    awaitTask(vault().addHost(host));
    // The new key carries the passphrase "stored pass", also saved in the vault, which is why the
    // host later switches to "ssh_key_passphrase".
    const auto generated = SshKeyGenerator::generate(SshKeyGenerator::KeyType::Ed25519, QStringLiteral("new"),
                                                     QStringLiteral("stored pass"));
    const QString newKeyId =
        awaitTask(vault().addSshKey(Json{{"title", "New key"},
                                         {"keyType", "Ed25519"},
                                         {"privateKey", generated.privateKey.toStdString()},
                                         {"passphrase", "stored pass"}}));

    // The terminal route is pushed with the host map as its argument before the TerminalPage is
    // built and initialised.
    navigatorKey().setRouteTable({{QStringLiteral("/base"), QUrl(QStringLiteral("qrc:/base.qml"))}});
    navigatorKey().clearAndShow(QStringLiteral("/base"));
    navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")),
                            {{QStringLiteral("host"), JsonUtil::toVariant(host).toMap()}});
    auto page = std::make_unique<TerminalPage>();
    page->initState();
    QVERIFY(waitForQuestion()); // the host key, seen for the first time
    Dialogs::instance().answer(true);
    QTRY_VERIFY_WITH_TIMEOUT(page->connected(), 30000);

    InstallKeyPicker picker;
    picker.setPage(page.get());
    picker.loadKeys();
    // Both vault keys are listed, the login key first and "New key" second.
    QCOMPARE(picker.keys().size(), 2);
    QCOMPARE(picker.keys().at(1).toMap().value(QStringLiteral("title")).toString(),
             QStringLiteral("New key"));

    // The install is started but not awaited: it stops at the "Use this key?" question, and by
    // then the installed notice has already appeared.
    auto installing = picker._installKey(newKeyId);
    QVERIFY(waitForQuestion());
    QCOMPARE(noticeText(), QStringLiteral("Public key installed on fixture"));
    QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Use this key?"));
    Dialogs::instance().answer(true);
    // Only after the answer does the task finish and the host record switch to the new key.
    awaitTask(std::move(installing));
    QCOMPARE(noticeText(), QStringLiteral("fixture now signs in with \u201cNew key\u201d"));
    const Json& stored = vault().getHosts().at(0);
    QCOMPARE(QString::fromStdString(stored.at("sshKeyId").get<std::string>()), newKeyId);
    QCOMPARE(QString::fromStdString(stored.at("authMethod").get<std::string>()),
             QStringLiteral("ssh_key_passphrase"));

    // The home file must hold exactly the new key, proving install wrote there and nowhere else.
    QFile keys(m_sshd->directory() + QStringLiteral("/home/.ssh/authorized_keys"));
    QVERIFY(keys.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(keys.readAll()), generated.publicKey + QLatin1Char('\n'));

    // Again: nothing is added, and nothing is asked, since the host signs in with the key already.
    awaitTask(picker._installKey(newKeyId));
    QCOMPARE(noticeText(), QStringLiteral("The public key is already installed on fixture"));
    // No question is left open, since the host already signs in with this key.
    QVERIFY(!Dialogs::instance().confirmOpen());
    // The page is released inside the test so its session is gone before cleanupTestCase waits for
    // workers.
    page.reset();
}

QTEST_MAIN(InstallKeyPickerTest)
#include "tst_install_key_picker.moc"
