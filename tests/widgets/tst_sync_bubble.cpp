// The sync status bubble's controller: its states, the reset timer, the mismatch dialog and the sync
// listeners, around the real sync service against an HTTP peer whose replies the test releases.

#include "app/Dialogs.h"
#include "app/Notices.h"
#include "app/Theme.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/SyncService.h"
#include "services/VaultCrypto.h"
#include "services/VaultFile.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"
#include "widgets/SyncStatusBubble.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using TestSupport::awaitTask;

namespace {

using State = SyncStatusBubble::SyncState;

// An HTTP peer on 127.0.0.1 that answers each request from `replies` by "METHOD path", or holds it until
// the test calls release(). One request per connection.
class HeldReplyServer : public QObject
{
public:
    // Defaults to 200 with an empty JSON object. Tests override either field for error or data
    // replies.
    struct Reply
    {
        int status = 200;
        QByteArray body = "{}";
    };

    // Listening on port 0 lets the system pick a free port, which url() reads back. Sockets are
    // parented to the server, so they are deleted with it.
    HeldReplyServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection on each signal, since one newConnection can stand
            // for several.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    // Built from the port actually bound, so each test's server has its own base URL.
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    // Keyed by the request line's method and path, e.g. "GET /sync/download". Tests may replace
    // the map between requests.
    QMap<QByteArray, Reply> replies; // a request without a reply here is held
    // Keys of all complete requests in arrival order, held ones included.
    QList<QByteArray> requests;
    int heldCount() const { return int(m_held.size()); }

    // Answers the oldest held request first. Does nothing when none is held.
    void release(Reply reply)
    {
        if (!m_held.isEmpty())
            answer(m_held.takeFirst(), reply);
    }

private:
    // Bytes can arrive over several readyRead signals, so they build up in the socket's "buffer"
    // property until the headers end and the announced body is complete. "seen" keeps a connection
    // from being recorded twice.
    void read(QTcpSocket* socket)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        socket->setProperty("buffer", buffer);
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0 || socket->property("seen").toBool())
            return;
        const QByteArray head = buffer.left(headEnd);
        // Lowercasing a copy keeps the byte offsets, so positions found in it index the original
        // head.
        const qsizetype at = head.toLower().indexOf("content-length:");
        // 15 is the length of "content-length:". For "Content-Length: 42\r", mid gives " 42",
        // which trims to 42. Without the header the length is 0.
        const qsizetype length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        // Body bytes so far are the buffer size minus the head and its 4-byte blank line. Return
        // and wait for more if short.
        if (buffer.size() - headEnd - 4 < length)
            return;
        socket->setProperty("seen", true);
        // A request line such as "GET /sync/download HTTP/1.1" splits on spaces, and the first two
        // parts form the key.
        const QList<QByteArray> line = head.left(head.indexOf('\r')).split(' ');
        const QByteArray key = line.value(0) + ' ' + line.value(1);
        requests.append(key);
        if (replies.contains(key))
            answer(socket, replies.value(key));
        else
            m_held.append(socket);
    }

    // Content-Length and Connection: close let the client tell where the reply ends. The socket is
    // then closed, one request per connection.
    static void answer(QTcpSocket* socket, const Reply& reply)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) +
                      " Test\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    // Sockets waiting for release(), in arrival order. The server owns them through parenting.
    QList<QTcpSocket*> m_held;
};

// A list screen's reload, as the bubble calls it.
class Screen : public QObject
{
    Q_OBJECT
public:
    explicit Screen(QList<QString>* calls, QString name) : m_calls(calls), m_name(std::move(name)) {}
    // Invokable, so it can be called through the object and the method name passed to the listener
    // functions.
    Q_INVOKABLE void _reload() { m_calls->append(m_name); }

private:
    // Not owned. The list must outlive the screen.
    QList<QString>* m_calls;
    QString m_name;
};

// Builds a three-part, dot-separated token: base64url without padding for a header and a payload
// whose exp is one hour from now, plus a fixed last part. The sync code thus finds an unexpired
// access token.
QString validToken()
{
    const auto part = [](const std::string& json) {
        return QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding |
                                                        QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(
        part(R"({"alg":"HS256"})") + '.' +
        part(R"({"exp":)" + std::to_string(QDateTime::currentSecsSinceEpoch() + 3600) + "}") + ".c2ln");
}

const QByteArray kDownload = "GET /sync/download";
const QByteArray kUpload = "POST /sync/upload";
// A 404 on download is the case the tests use when the cloud holds no copy, after which the sync
// goes on to upload.
const HeldReplyServer::Reply kNoCopy{404, R"({"error":"No vault found"})"};
const HeldReplyServer::Reply kUploaded{200, R"({"lastModified":1})"};

} // namespace

class SyncBubbleTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_documents;
    // A fresh server per test, so replies, requests and held sockets never leak between tests.
    std::unique_ptr<HeldReplyServer> m_server;

private Q_SLOTS:
    // A separate secure-store service name keeps these tests' tokens apart from other stores. The
    // 200 ms reset delay replaces the 10 s default, so resets can be waited for.
    void initTestCase()
    {
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-sync-bubble"));
        SyncStatusBubble::setResetDelayForTesting(std::chrono::milliseconds(200));
    }
    // Order matters: the documents directory before the vault, the token before any sync, and the
    // server before the base URL that points at it.
    void init()
    {
        m_documents = std::make_unique<TestSupport::TempDocumentsDir>();
        awaitTask(VaultService::instance().createVault(QStringLiteral("Master!pass1")));
        awaitTask(SecureStore::clearAll());
        awaitTask(SecureStore::write(SecureStore::kAccessToken, validToken()));
        m_server = std::make_unique<HeldReplyServer>();
        CloudConfig::setBaseUrlForTesting(m_server->url());
        Notices::resetForTesting();
        Dialogs::resetForTesting();
    }
    // The base URL is cleared once its server is gone, so no later code reaches a closed port.
    void cleanup()
    {
        Dialogs::resetForTesting();
        m_server.reset();
        CloudConfig::setBaseUrlForTesting(QUrl());
        m_documents.reset();
    }
    // Undoes initTestCase: the stored token, the service name and the reset delay override are all
    // cleared.
    void cleanupTestCase()
    {
        awaitTask(SecureStore::clearAll());
        SecureStore::setServiceForTesting(QString());
        SyncStatusBubble::setResetDelayForTesting(std::chrono::milliseconds(0));
    }

    void stateLooks_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QColor>("color");
        QTest::newRow("tapToSync") << int(SyncStatusBubble::tapToSync) << QStringLiteral("Click to Sync")
                                   << QStringLiteral("sync") << Palette::blue;
        QTest::newRow("syncing") << int(SyncStatusBubble::syncing) << QStringLiteral("Syncing")
                                 << QStringLiteral("sync") << QColor(0xFF9E9E9E);
        QTest::newRow("synced") << int(SyncStatusBubble::synced) << QStringLiteral("Synced")
                                << QStringLiteral("cloud_done") << Palette::green;
        QTest::newRow("failed") << int(SyncStatusBubble::failed) << QStringLiteral("Failed")
                                << QStringLiteral("error_outline") << QColor(0xFFFF5252);
    }
    void stateLooks()
    {
        QFETCH(int, state);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QFETCH(QColor, color);
        // The look of a state is fetched statically, so no bubble or sync is needed for this
        // table.
        const auto config = SyncStatusBubble::_getStateConfig(State(state));
        QCOMPARE(config.label, label);
        QCOMPARE(config.icon, icon);
        QCOMPARE(config.color, color);
    }

    // Success: Synced, the listeners in registration order (a removed one not), then after the reset
    // delay the tap-to-sync label again.
    void successCallsListenersThenResets()
    {
        // No cloud copy, so the sync downloads and then uploads.
        m_server->replies = {{kDownload, kNoCopy}, {kUpload, kUploaded}};
        QList<QString> calls;
        Screen hosts(&calls, QStringLiteral("hosts")), keys(&calls, QStringLiteral("keys")),
            gone(&calls, QStringLiteral("gone"));
        SyncStatusBubble bubble;
        // globalKey points at the bubble just constructed.
        QCOMPARE(SyncStatusBubble::globalKey.currentState(), &bubble);
        QCOMPARE(bubble.state(), SyncStatusBubble::tapToSync);
        // Traced: keys, gone, hosts and keys are added; removing gone leaves keys, hosts, keys;
        // removing keys drops only its first entry, leaving hosts then keys, the order checked
        // below.
        bubble.addSyncCompleteListener(&keys, QStringLiteral("_reload"));
        bubble.addSyncCompleteListener(&gone, QStringLiteral("_reload"));
        bubble.addSyncCompleteListener(&hosts, QStringLiteral("_reload"));
        bubble.addSyncCompleteListener(&keys, QStringLiteral("_reload"));
        bubble.removeSyncCompleteListener(&gone, QStringLiteral("_reload"));
        bubble.removeSyncCompleteListener(&keys, QStringLiteral("_reload")); // the first of the two

        bubble.tap();
        QCOMPARE(bubble.state(), SyncStatusBubble::syncing);
        QVERIFY(bubble.rotating());
        QTRY_COMPARE(bubble.state(), SyncStatusBubble::synced);
        QVERIFY(!bubble.rotating());
        QCOMPARE(calls, (QList<QString>{QStringLiteral("hosts"), QStringLiteral("keys")}));
        // Download comes before upload, and each is made once.
        QCOMPARE(m_server->requests, (QList<QByteArray>{kDownload, kUpload}));
        QVERIFY(bubble.resetTimerPending());
        // After the 200 ms test delay the label returns to tap-to-sync, and no listener is called
        // again.
        QTRY_COMPARE(bubble.state(), SyncStatusBubble::tapToSync);
        QCOMPARE(calls.size(), 2);
        QVERIFY(SyncStatusBubble::defaultResetDelay == std::chrono::seconds(10));
    }

    // A tap while syncing starts nothing; a tap on Synced syncs again at once and its pending reset
    // never fires into the new sync.
    void tapsWhileSyncingAndAfterSynced()
    {
        SyncStatusBubble bubble;
        // No replies are set yet, so the download is held.
        bubble.tap(); // download held
        // QTRY_COMPARE because the request reaches the server only after the event loop runs.
        QTRY_COMPARE(m_server->heldCount(), 1);
        // These extra taps during the held sync must not send any request, as the request list
        // below shows.
        bubble.tap();
        bubble.tap();
        // Set before the release so the upload that follows is answered at once.
        m_server->replies = {{kUpload, kUploaded}};
        m_server->release(kNoCopy);
        QTRY_COMPARE(bubble.state(), SyncStatusBubble::synced);
        QCOMPARE(m_server->requests, (QList<QByteArray>{kDownload, kUpload}));

        QVERIFY(bubble.resetTimerPending());
        // Tapping while Synced cancels the pending reset and starts a new sync at once.
        bubble.tap(); // download held again
        QCOMPARE(bubble.state(), SyncStatusBubble::syncing);
        QVERIFY(!bubble.resetTimerPending());
        QTRY_COMPARE(m_server->heldCount(), 1);
        QTest::qWait(int(SyncStatusBubble::resetDelay().count()) *
                     2); // time itself is tested: the delay passes twice
        QCOMPARE(bubble.state(), SyncStatusBubble::syncing);
        m_server->release(kNoCopy);
        QTRY_COMPARE(bubble.state(), SyncStatusBubble::synced);
    }

    // Any failure: Failed (no text anywhere), no listener call, then tap-to-sync after the delay.
    void failureShowsFailedThenResets()
    {
        // A 503 on the download fails the sync before any upload.
        m_server->replies = {{kDownload, {503, R"({"error":"Down for maintenance"})"}}};
        QList<QString> calls;
        Screen hosts(&calls, QStringLiteral("hosts"));
        SyncStatusBubble bubble;
        bubble.addSyncCompleteListener(&hosts, QStringLiteral("_reload"));
        bubble.tap();
        QTRY_COMPARE(bubble.state(), SyncStatusBubble::failed);
        QVERIFY(calls.isEmpty());
        QVERIFY(!Dialogs::instance().confirmOpen());
        QVERIFY(Notices::instance().current().empty());
        QTRY_COMPARE(bubble.state(), SyncStatusBubble::tapToSync);
    }

    // A cloud copy under another password: straight back to tap-to-sync (never Failed) with the dialog;
    // "Delete & Restore" only shows the red notice, "Keep Local" nothing. Neither deletes anything.
    void mismatchShowsTheDialog_data()
    {
        QTest::addColumn<bool>("deleteAndRestore");
        QTest::newRow("Keep Local") << false;
        QTest::newRow("Delete & Restore") << true;
    }
    void mismatchShowsTheDialog()
    {
        QFETCH(bool, deleteAndRestore);
        // The cloud copy in this reply is one the local master password cannot open, which the
        // bubble treats as a password mismatch.
        m_server->replies = {{kDownload,
                              {200, R"({"encryptedData":"AAAAAAAAAAAAAAAAAAAAAA==:AAAAAAAAAAAAAAAAAAAAAA==",)"
                                    R"("salt":"AAAAAAAAAAAAAAAAAAAAAA==","version":1})"}}};
        SyncStatusBubble bubble;
        QList<State> states;
        // Every state change is recorded in order, so a passing Failed state would show.
        connect(&bubble, &SyncStatusBubble::stateChanged, this, [&] { states.append(bubble.state()); });
        bubble.tap();
        QTRY_VERIFY(Dialogs::instance().confirmOpen());
        // Straight from syncing to tap-to-sync, with no Failed in between and no reset timer.
        QCOMPARE(states, (QList<State>{SyncStatusBubble::syncing, SyncStatusBubble::tapToSync}));
        QVERIFY(!bubble.resetTimerPending());
        // First the question whether the password changed elsewhere; Cancel leads on to the mismatch.
        QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Master Password Changed?"));
        // false is Cancel on the first dialog, which leads on to the mismatch dialog.
        Dialogs::instance().answer(false);
        QTRY_COMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Password Mismatch"));

        const ConfirmOptions& dialog = Dialogs::instance().confirmOptions();
        QCOMPARE(dialog.title, QStringLiteral("Password Mismatch"));
        QStringList lines;
        // Flattens the lines, marking bold ones with a leading "*", so text and emphasis are
        // compared in one list.
        for (const auto& line : dialog.lines)
            lines << (line.bold ? QStringLiteral("*") : QString()) + line.text;
        QCOMPARE(
            lines,
            (QStringList{
                QStringLiteral("Your local vault uses a different master password than your cloud vault."),
                QStringLiteral("To sync, you need to use the same master password on all devices."),
                QStringLiteral("*Options:"), QStringLiteral("• Delete local vault and restore from cloud"),
                QStringLiteral("• Keep local vault (cloud won't sync)")}));
        QCOMPARE(dialog.cancelText, QStringLiteral("Keep Local"));
        QCOMPARE(dialog.confirmText, QStringLiteral("Delete & Restore"));
        QVERIFY(dialog.destructive && dialog.dismissible);

        // The vault file's bytes before the answer, or empty if it cannot be read. Both rows must
        // leave the file byte for byte the same.
        const QByteArray vaultBefore = [&] {
            QFile file(m_documents->vaultFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        Dialogs::instance().answer(deleteAndRestore);
        // Lets the handling of the answer run before the notices and state are checked.
        QCoreApplication::processEvents();
        if (deleteAndRestore) {
            QCOMPARE(Notices::instance().last().text, SyncStatusBubble::kDeleteAndRestoreNotice);
            QCOMPARE(Notices::instance().last().color, Palette::red);
            QCOMPARE(Notices::instance().last().durationMs, 4000);
        } else {
            QVERIFY(Notices::instance().current().empty());
        }
        QCOMPARE(bubble.state(), SyncStatusBubble::tapToSync);
        QVERIFY(VaultService::instance().isUnlocked());
        QFile file(m_documents->vaultFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), vaultBefore);
    }

    // After a mismatch the bubble asks for the master password set on another device: a wrong one
    // changes nothing; the right one merges the copy, re-encrypts this vault under it and uploads.
    void changedPasswordDialogTakesTheNewPassword()
    {
        const QString newPassword = QStringLiteral("N3w!master");
        const std::string salt = VaultCrypto::generateSalt();
        // The cloud copy is made with the real crypto under the new password and holds one host,
        // so a successful merge shows up as that host.
        const std::string data = VaultCrypto::encrypt(
            R"({"hosts":[{"id":"elsewhere","createdAt":1}],"savedSnips":[],"sshKeys":[]})",
            newPassword.toUtf8(), salt);
        const QByteArray copy =
            QByteArray::fromStdString(Json{{"encryptedData", data}, {"salt", salt}, {"version", 1}}.dump());
        m_server->replies = {{kDownload, {200, copy}}, {kUpload, kUploaded}};
        const QByteArray vaultBefore = VaultFile::readAll(m_documents->vaultFile());

        SyncStatusBubble bubble;
        // Each call taps, waits for the first dialog, checks that it takes hidden input and names
        // the reason, then enters the given password and confirms.
        const auto answer = [&](const QString& password) {
            bubble.tap();
            QTRY_VERIFY(Dialogs::instance().confirmOpen());
            QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Master Password Changed?"));
            QVERIFY(Dialogs::instance().confirmHasInput() && !Dialogs::instance().confirmInputEcho());
            QCOMPARE(
                Dialogs::instance().confirmLines().value(0).toMap().value(QStringLiteral("text")).toString(),
                QStringLiteral(
                    "The master password was changed on another device. Enter the new master password."));
            Dialogs::instance().setInputText(password);
            Dialogs::instance().answer(true);
        };
        // A wrong guess shows the notice and leaves the state, the vault file and the master
        // password unchanged.
        answer(QStringLiteral("Wr0ng!guess"));
        QTRY_COMPARE(Notices::instance().last().text,
                     QStringLiteral("Incorrect password. Please try again."));
        QCOMPARE(bubble.state(), SyncStatusBubble::tapToSync);
        QCOMPARE(VaultFile::readAll(m_documents->vaultFile()), vaultBefore);
        QVERIFY(VaultService::instance().isMasterPassword(QStringLiteral("Master!pass1")));

        answer(newPassword);
        QTRY_COMPARE(bubble.state(), SyncStatusBubble::synced);
        QCOMPARE(Notices::instance().last().text, QStringLiteral("Master password updated on this device"));
        QVERIFY(VaultService::instance().isMasterPassword(newPassword));
        VaultService::instance().lockVault();
        // Locking and then unlocking under the new password shows that the file was re-encrypted.
        // The single host is the one from the cloud copy.
        QVERIFY(awaitTask(VaultService::instance().unlockVault(newPassword)));
        QCOMPARE(VaultService::instance().getHosts().size(), size_t(1));
    }

    // Leaving the tab during a sync: the new tab's bubble starts fresh; the finished sync changes
    // neither bubble and calls no listener.
    void leavingDuringASyncDropsItsOutcome()
    {
        QList<QString> calls;
        Screen oldScreen(&calls, QStringLiteral("old")), newScreen(&calls, QStringLiteral("new"));
        // Held in a unique_ptr so the bubble can be destroyed while its download is held.
        auto first = std::make_unique<SyncStatusBubble>();
        first->addSyncCompleteListener(&oldScreen, QStringLiteral("_reload"));
        first->tap();
        QTRY_COMPARE(m_server->heldCount(), 1);
        // Destroying the current bubble clears globalKey.
        first.reset();
        QVERIFY(!SyncStatusBubble::globalKey.currentState());

        SyncStatusBubble second;
        QCOMPARE(SyncStatusBubble::globalKey.currentState(), &second);
        second.addSyncCompleteListener(&newScreen, QStringLiteral("_reload"));
        QSignalSpy changes(&second, &SyncStatusBubble::stateChanged);
        m_server->replies = {{kDownload, kNoCopy}, {kUpload, kUploaded}};
        // Answers the first bubble's held download. The upload that follows is answered from
        // replies.
        m_server->release(kNoCopy);
        QTRY_COMPARE(m_server->requests.size(), 2);         // the sync went on to its upload ...
        awaitTask(SyncService::instance().downloadVault()); // ... and its reply has come back since
        QCOMPARE(second.state(), SyncStatusBubble::tapToSync);
        QCOMPARE(changes.count(), 0);
        QVERIFY(calls.isEmpty());
    }

    // The list screens register after their first frame; without a window that is the next turn of
    // the event loop, and a screen gone by then registers nothing.
    void registrationWaitsForTheNextFrame()
    {
        bool ran = false;
        bool dropped = false;
        auto context = std::make_unique<QObject>();
        // Each callback is tied to a context object. This test object lives on, while the other
        // context is destroyed before the event loop runs.
        SyncStatusBubble::afterNextFrame(this, [&] { ran = true; });
        SyncStatusBubble::afterNextFrame(context.get(), [&] { dropped = true; });
        // Nothing runs synchronously. Callbacks wait for the next event-loop turn.
        QVERIFY(!ran);
        context.reset();
        QTRY_VERIFY(ran);
        QVERIFY(!dropped);

        // A screen registers its reload after that frame and removes it when it goes.
        QList<QString> calls;
        SyncStatusBubble bubble;
        auto screen = std::make_unique<Screen>(&calls, QStringLiteral("hosts"));
        // Registers with the current bubble only after the next frame, so the count is 0 at first
        // and 1 after the loop runs.
        SyncStatusBubble::registerSyncListener(screen.get(), QStringLiteral("_reload"));
        QCOMPARE(bubble.listenerCount(), 0);
        QTRY_COMPARE(bubble.listenerCount(), 1);
        // Called directly to run the listeners without a sync.
        bubble._notifySyncComplete();
        QCOMPARE(calls, QList<QString>{QStringLiteral("hosts")});
        screen.reset();
        // Destroying the screen removes its listener at once, without waiting for the event loop.
        QCOMPARE(bubble.listenerCount(), 0);
    }
};

// Generates main() for this test class, running each private slot in turn with init and cleanup
// around it.
QTEST_MAIN(SyncBubbleTest)
#include "tst_sync_bubble.moc"
