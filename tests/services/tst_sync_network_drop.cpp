#include "core/AppError.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/SyncService.h"
#include "services/VaultEnvelope.h"
#include "services/VaultFile.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"
#include "support/CuttingProxy.h"
#include "support/JsonCompare.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <set>

using TestSupport::awaitTask;
using TestSupport::CuttingProxy;

namespace {

const QString kPassword = QStringLiteral("Master!pass1");
const QString kAccountPassword = QStringLiteral("Str0ng!pass");

VaultService& vault()
{
    return VaultService::instance();
}

QCoro::Task<bool> syncTask()
{
    co_await SyncService::instance().sync();
    co_return true;
}

// "synced", or the text of the failure the sync reported.
QString syncOutcome()
{
    try {
        awaitTask(syncTask());
        return QStringLiteral("synced");
    } catch (const std::exception& error) {
        return errorText(error);
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Json record(const std::string& id)
{
    Json result = Json::object();
    result["id"] = id;
    result["label"] = "drop";
    result["createdAt"] = 1;
    return result;
}

using Ids = std::set<std::string>;

Ids ids(const Json& list)
{
    Ids result;
    for (const Json& item : list)
        result.insert(item.value("id", std::string()));
    return result;
}

// The record ids of a vault document, list by list.
struct Contents
{
    Ids hosts, snips;
    bool operator==(const Contents&) const = default;
};

Contents contentsOf(const Json& document)
{
    return {ids(document.value("hosts", Json::array())), ids(document.value("savedSnips", Json::array()))};
}

Contents merged(const Contents& a, const Contents& b)
{
    Contents result = a;
    result.hosts.insert(b.hosts.begin(), b.hosts.end());
    result.snips.insert(b.snips.begin(), b.snips.end());
    return result;
}

char* describe(const Contents& contents)
{
    QStringList parts;
    for (const Ids* list : {&contents.hosts, &contents.snips}) {
        QStringList names;
        for (const std::string& id : *list)
            names << QString::fromStdString(id);
        parts << names.join(QLatin1Char(','));
    }
    return qstrdup(qPrintable(QStringLiteral("hosts {%1} snips {%2}").arg(parts[0], parts[1])));
}

// One installation: its own documents directory and its own secure store entries.
struct Device
{
    QString name;
    QTemporaryDir documents;

    QString vaultFile() const { return documents.path() + QStringLiteral("/orvelle/vault.encrypted"); }
    QString storeService() const { return QStringLiteral("orvelle-tests-drop-") + name; }

    // Makes this device the running one; its vault, if it has one, is unlocked from the file.
    bool activate()
    {
        VaultService::resetForTesting();
        VaultFile::setDocumentsDirectoryForTesting(documents.path());
        SecureStore::setServiceForTesting(storeService());
        return !QFile::exists(vaultFile()) || awaitTask(vault().unlockVault(kPassword));
    }
};

} // namespace

namespace QTest {
template <> char* toString(const Contents& contents)
{
    return describe(contents);
}
} // namespace QTest

// The sync through a relay that drops the connection part way through the upload's request body or
// the download's reply body, in front of the real orvelle-server.
class SyncNetworkDropTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;
    std::unique_ptr<CuttingProxy> m_proxy;
    QStringList m_stores;
    int m_accounts = 0;

    std::unique_ptr<Device> device(const QString& name)
    {
        auto result = std::make_unique<Device>();
        result->name = name;
        m_stores << result->storeService();
        result->activate();
        awaitTask(SecureStore::clearAll());
        return result;
    }

    // The cloud copy as the server holds it (through the healthy relay).
    Json cloudCopy()
    {
        const std::optional<Json> copy = awaitTask(SyncService::instance().downloadVault());
        return copy ? *copy : Json();
    }

    // The cloud copy decrypted with the master password; fails the test when it does not open.
    Json cloudDocument(const Json& copy)
    {
        return JsonUtil::parse(
            awaitTask(vault().decryptVaultData(copy.at("encryptedData").get<std::string>(),
                                               copy.at("salt").get<std::string>(), copy.at("version"))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<TestSupport::CloudServer>();
        m_proxy = std::make_unique<CuttingProxy>(m_server->url());
        CloudConfig::setBaseUrlForTesting(m_proxy->url());
    }
    void cleanup()
    {
        m_proxy->heal();
        VaultService::resetForTesting();
        VaultFile::setDocumentsDirectoryForTesting(QString());
    }
    void cleanupTestCase()
    {
        for (const QString& store : std::as_const(m_stores)) {
            SecureStore::setServiceForTesting(store);
            awaitTask(SecureStore::clearAll());
        }
        SecureStore::setServiceForTesting(QString());
        CloudConfig::setBaseUrlForTesting(QUrl());
        m_proxy.reset();
        m_server.reset();
    }

    // Where the relay cuts: which body, of which request, after which share of it.
    void droppedConnectionLeavesBothCopiesUsable_data()
    {
        QTest::addColumn<CuttingProxy::Body>("body");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>(
            "mustFail"); // false: the server had the whole request, either outcome is sound

        const QByteArray upload = "/sync/upload", download = "/sync/download";
        QTest::newRow("upload, first byte of the body")
            << CuttingProxy::Body::Request << upload << 0.0 << true;
        QTest::newRow("upload, half of the body") << CuttingProxy::Body::Request << upload << 0.5 << true;
        QTest::newRow("upload, all but the last byte")
            << CuttingProxy::Body::Request << upload << 1.0 << true;
        QTest::newRow("download, first byte of the reply")
            << CuttingProxy::Body::Reply << download << 0.0 << true;
        QTest::newRow("download, half of the reply") << CuttingProxy::Body::Reply << download << 0.5 << true;
        QTest::newRow("download, all but the last byte")
            << CuttingProxy::Body::Reply << download << 1.0 << true;
        QTest::newRow("upload's reply, half of it") << CuttingProxy::Body::Reply << upload << 0.5 << false;
    }

    // Devices A and B share an account; B's records are in the cloud, A has one record more that is
    // not. A's sync meets the cut: it reports a failure (never a password mismatch, which would send
    // the user to delete a vault), A's vault file opens and is either untouched or holds the whole
    // merge, and the server's copy still decrypts. Healthy syncs afterwards bring both devices and
    // the server to the same records.
    void droppedConnectionLeavesBothCopiesUsable()
    {
        QFETCH(CuttingProxy::Body, body);
        QFETCH(QByteArray, path);
        QFETCH(double, fraction);
        QFETCH(bool, mustFail);

        const int n = ++m_accounts;
        const QString email = QStringLiteral("drop%1@example.org").arg(n);
        const std::string tag = std::to_string(n);

        auto a = device(QStringLiteral("a%1").arg(n));
        awaitTask(AuthService::instance().signup(email, kAccountPassword));
        const QString code = m_server->latestCode(email);
        QCOMPARE(code.size(), 6);
        awaitTask(AuthService::instance().verifyEmail(email, code));
        awaitTask(vault().createVault(kPassword));
        awaitTask(vault().addHost(record("a-host-" + tag)));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));

        auto b = device(QStringLiteral("b%1").arg(n));
        awaitTask(AuthService::instance().login(email, kAccountPassword));
        awaitTask(vault().createVault(kPassword)); // its own salt
        awaitTask(vault().addHost(record("b-host-" + tag)));
        awaitTask(vault().addSnip(record("b-snip-" + tag)));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));

        QVERIFY(a->activate());
        awaitTask(vault().addSnip(record("a-unsynced-" + tag)));
        const QByteArray fileBefore = fileBytes(a->vaultFile());
        const Contents localBefore = contentsOf(*vault().document());
        const Json copyBefore = cloudCopy();
        const Contents all = merged(localBefore, contentsOf(cloudDocument(copyBefore)));

        const int cutsBefore = m_proxy->cuts();
        m_proxy->cut(body, path, fraction);
        const QString outcome = syncOutcome();
        m_proxy->heal();
        QVERIFY2(m_proxy->cuts() > cutsBefore, "the relay never cut the connection");
        qInfo("sync: %s (%d connection(s) cut)", qPrintable(outcome), m_proxy->cuts() - cutsBefore);
        QVERIFY2(!outcome.contains(QLatin1String("different master password")), qPrintable(outcome));
        if (mustFail)
            QVERIFY2(outcome != QLatin1String("synced"),
                     "the sync reported success over a dropped connection");

        // The local vault file opens from disk and is untouched or holds the whole merge.
        QVERIFY2(a->activate(), "the local vault does not open after the cut");
        const Contents localAfter = contentsOf(*vault().document());
        if (fileBytes(a->vaultFile()) != fileBefore)
            QCOMPARE(localAfter, all);
        else
            QCOMPARE(localAfter, localBefore);
        if (body == CuttingProxy::Body::Reply && path == "/sync/download")
            QCOMPARE(fileBytes(a->vaultFile()), fileBefore); // nothing arrived to merge

        // The server copy decrypts; a request that never arrived whole changed nothing there.
        const Json copyAfter = cloudCopy();
        QVERIFY(copyAfter.is_object());
        Json document;
        try {
            document = cloudDocument(copyAfter);
        } catch (const std::exception& error) {
            QFAIL(qPrintable(QStringLiteral("the server copy does not open: ") + errorText(error)));
        }
        if (mustFail) {
            QCOMPARE_JSON(copyAfter["encryptedData"], copyBefore["encryptedData"]);
            QCOMPARE_JSON(copyAfter["salt"], copyBefore["salt"]);
        } else {
            QCOMPARE(contentsOf(document), all);
        }

        // Over a healthy connection the copies converge.
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        QVERIFY(b->activate());
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        QVERIFY(a->activate());
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        QCOMPARE(contentsOf(*vault().document()), all);
        const Json finalCopy = cloudCopy();
        QCOMPARE(contentsOf(cloudDocument(finalCopy)), all);
        const VaultEnvelope fileA = VaultEnvelope::parse(VaultFile::readAll(a->vaultFile()));
        QCOMPARE(finalCopy["encryptedData"].get<std::string>(), fileA.data);
        QVERIFY(b->activate());
        QCOMPARE(contentsOf(*vault().document()), all);
    }
};

QTEST_GUILESS_MAIN(SyncNetworkDropTest)
#include "tst_sync_network_drop.moc"
