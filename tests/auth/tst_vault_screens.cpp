// The vault gate, the setup screen, the unlock screen and the restore screen's backups, driven through
// their controllers against the real vault service on a temporary documents directory.

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Routes.h"
#include "app/Theme.h"
#include "auth/RestoreCloudVaultPage.h"
#include "auth/SetupVaultPage.h"
#include "auth/UnlockVaultPage.h"
#include "auth/VaultCheckScreen.h"
#include "core/Json.h"
#include "services/VaultCrypto.h"
#include "services/VaultCryptoV2.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudCopy.h"
#include "support/TempDocumentsDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::awaitTask;

namespace {

// Twelve characters with a capital, digits and '#', one of the twenty special characters, so it
// meets all four criteria.
const QString goodPassword = QStringLiteral("Orvelle#2024");
// Shared by the rows that lack a capital, a digit or a special character.
const QString composition =
    QStringLiteral("Password must contain at least 1 uppercase letter, 1 number, and 1 special character");

// A missing or unreadable file gives an empty array, the same as an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test gets its own temporary documents directory, plus freshly reset Navigator, Notices and
// Dialogs. Page controllers are created after showAlone so they bind to the route just shown.
class VaultScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;
    // The singleton that the pages under test also use, so the test inspects the same state the
    // screens change.
    VaultService& vault() { return VaultService::instance(); }
    // Checks the path inside the current m_docs, so it is meaningful only while m_docs holds a
    // directory.
    bool vaultFileExists() const { return QFileInfo::exists(m_docs->vaultFile()); }

    // Shows `route` alone, as the app would, so the next controller belongs to it.
    void showAlone(const QString& route) { QVERIFY(navigatorKey().clearAndShow(route)); }

    // Creating a vault leaves it unlocked (see createStoresVaultAndGoesHome). Locking it
    // afterwards starts the screens from a vault file on disk and a locked service.
    void makeVault(const QString& password)
    {
        awaitTask(vault().createVault(password));
        vault().lockVault();
    }

    // A cloud vault copy of a vault made on another device under `password`, holding one host. This
    // device starts again from an empty documents directory.
    Json cloudCopyFromAnotherDevice(const QString& password)
    {
        // The test's own directory is dropped first, so the vault created inside the block lands
        // in `other`, whose file is then copied.
        m_docs.reset();
        Json copy;
        {
            TestSupport::TempDocumentsDir other;
            // createVault leaves the vault unlocked, so addHost works without an unlock.
            awaitTask(vault().createVault(password));
            awaitTask(vault().addHost(Json{{"id", "from-the-cloud"}}));
            copy = TestSupport::cloudCopyOfVaultFile(other.vaultFile());
        }
        // The new directory is empty, so this device has no vault file until the caller makes one.
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        return copy;
    }

    // The vault file's place is taken by a directory with a file in it: writes and deletes fail.
    void blockVaultFile()
    {
        // A directory stands at the vault file's path. The file created inside keeps it non-empty.
        QVERIFY(QDir().mkpath(m_docs->vaultFile()));
        QFile inside(m_docs->vaultFile() + QStringLiteral("/keep"));
        // Opening for writing is enough to create the file; it is closed when `inside` goes out of
        // scope.
        QVERIFY(inside.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    // The route table is installed after the navigator reset, so showAlone can resolve /setup,
    // /unlock, /home, /auth and the start route.
    void init()
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        Navigator::resetForTesting();
        navigatorKey().setRouteTable(MainApp::routeTable());
        Notices::resetForTesting();
        Dialogs::resetForTesting();
    }

    void cleanup()
    {
        Dialogs::resetForTesting();
        Navigator::resetForTesting();
        m_docs.reset();
    }

    // --- vault gate ---

    void gateGoesToUnlockOrSetupAndLeavesTheStack_data()
    {
        QTest::addColumn<bool>("withVault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("vault file present") << true << "/unlock";
        QTest::newRow("no vault file") << false << "/setup";
    }

    // Whichever way the gate goes, the stack ends holding only the target route. The gate is
    // unmounted and there is nothing to pop back to.
    void gateGoesToUnlockOrSetupAndLeavesTheStack()
    {
        QFETCH(bool, withVault);
        QFETCH(QString, expected);
        if (withVault)
            makeVault(goodPassword);
        showAlone(Routes::start);
        // Constructed after showAlone, so the gate belongs to the start route and can later be
        // found unmounted.
        VaultCheckScreen gate;
        QVERIFY(gate.isMounted());
        awaitTask(gate._checkVault());
        QCOMPARE(navigatorKey().routes(), QStringList{expected});
        QVERIFY(!gate.isMounted());
        QVERIFY(!navigatorKey().canPop());
    }

    // Once its route has been replaced, the gate's finished check leaves the navigator alone.
    void gateDoesNothingWhenNoLongerShown()
    {
        makeVault(goodPassword);
        showAlone(QStringLiteral("/vaultCheck"));
        VaultCheckScreen gate;
        showAlone(QStringLiteral("/setup")); // the gate was removed before its answer arrived
        awaitTask(gate._checkVault());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/setup")});
    }

    // --- setup screen ---

    void strengthScoreAndLabel_data()
    {
        // The score counts a quarter for each criterion met: at least 8 UTF-16 units, an
        // unaccented capital, a digit, and one of the twenty special characters. Example:
        // "abcdefg1" has length and a digit, giving 0.5 and "Fair". Labels run Weak, Fair, Good,
        // Strong for 0 to 0.25, 0.5, 0.75 and 1.0, and an empty password gets no label.
        QTest::addColumn<QString>("password");
        QTest::addColumn<double>("score");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("color");
        const QColor blue(0xFF2196F3);
        QTest::newRow("empty") << "" << 0.0 << "" << Palette::red;
        QTest::newRow("short lower case") << "abc" << 0.0 << "Weak" << Palette::red;
        QTest::newRow("length only") << "abcdefgh" << 0.25 << "Weak" << Palette::red;
        QTest::newRow("capital only") << "Abc" << 0.25 << "Weak" << Palette::red;
        QTest::newRow("length and digit") << "abcdefg1" << 0.5 << "Fair" << Palette::amber;
        QTest::newRow("capital and special") << "A!" << 0.5 << "Fair" << Palette::amber;
        QTest::newRow("8 chars, capital, digit, no special") << "Abcdefg1" << 0.75 << "Good" << blue;
        QTest::newRow("7 chars, capital, digit, special") << "Abcde1!" << 0.75 << "Good" << blue;
        QTest::newRow("all four") << "Abcdef1!" << 1.0 << "Strong" << Palette::green;
        QTest::newRow("dash and underscore are not special") << "Abcdef1-_" << 0.75 << "Good" << blue;
        QTest::newRow("accented capital is not a capital") << "Ébcdef1!" << 0.75 << "Good" << blue;
        QTest::newRow("every special counts: quote") << "Abcdef1\"" << 1.0 << "Strong" << Palette::green;
        QTest::newRow("every special counts: pipe") << "Abcdef1|" << 1.0 << "Strong" << Palette::green;
        // Lengths are UTF-16 code units: four emoji are eight units.
        QTest::newRow("surrogate pairs count twice") << "😀😀😀😀" << 0.25 << "Weak" << Palette::red;
    }

    void strengthScoreAndLabel()
    {
        QFETCH(QString, password);
        QFETCH(double, score);
        QFETCH(QString, label);
        QFETCH(QColor, color);
        showAlone(QStringLiteral("/setup"));
        SetupVaultPage page;
        page.setPassword(QStringLiteral("x")); // a change back to empty must reset the bar too
        page.setPassword(password);
        // Exact equality on doubles holds here because quarters are exactly representable.
        QCOMPARE(page.strengthScore(), score);
        QCOMPARE(page.strengthLabel(), label);
        QCOMPARE(page.strengthColor(), color);
    }

    // Typing the confirmation emits no strengthChanged and leaves the score at zero.
    void strengthFollowsOnlyTheMasterPassword()
    {
        showAlone(QStringLiteral("/setup"));
        SetupVaultPage page;
        QSignalSpy spy(&page, &SetupVaultPage::strengthChanged);
        page.setConfirmation(goodPassword);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(page.strengthScore(), 0.0);
        QCOMPARE(page.strengthLabel(), QString());
    }

    void specialCharactersAreExactlyTheTwenty()
    {
        const QString all = QStringLiteral("!@#$%^&*(),.?\":{}|<>");
        // Guards the literal itself: the escaped quote is a single character, giving twenty in
        // all.
        QCOMPARE(all.size(), 20);
        for (QChar c : all)
            QVERIFY2(SetupVaultPage::hasSpecialCharacter(QString(c)), qPrintable(QString(c)));
        // Dash, underscore, plus, equals, tilde, backtick, apostrophe, brackets, slashes,
        // semicolon, § , € and space all do not count as special.
        for (QChar c : QStringLiteral("-_+=~`'[]\\/;§€ "))
            QVERIFY2(!SetupVaultPage::hasSpecialCharacter(QString(c)), qPrintable(QString(c)));
    }

    // The checks run in a fixed order: empty, then length, then composition, then match. Only the
    // first failure is reported. Example: "abc"/"abd" fails both length and match but reports
    // length.
    void createChecksInOrder_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty password, even with mismatch") << ""
                                                            << "x"
                                                            << "Please enter a master password";
        QTest::newRow("7 chars with capital, digit, special: length first")
            << "Abcde1!"
            << "Abcde1!"
            << "Password must be at least 8 characters";
        QTest::newRow("short and mismatched: length first") << "abc"
                                                            << "abd"
                                                            << "Password must be at least 8 characters";
        QTest::newRow("no special character") << "Abcdefg1"
                                              << "Abcdefg1" << composition;
        QTest::newRow("no digit") << "Abcdefg!"
                                  << "Abcdefg!" << composition;
        QTest::newRow("no capital") << "abcdefg1!"
                                    << "abcdefg1!" << composition;
        QTest::newRow("dash is not special") << "Abcdefg1-"
                                             << "Abcdefg1-" << composition;
        QTest::newRow("accented capital is not a capital") << "Ébcdefg1!"
                                                           << "Ébcdefg1!" << composition;
        QTest::newRow("composition before mismatch") << "Abcdefg1"
                                                     << "other" << composition;
        QTest::newRow("confirmation differs") << "Abcdefg1!"
                                              << "Abcdefg1?"
                                              << "Passwords do not match";
        QTest::newRow("confirmation differs by a trailing space") << "Abcdefg1!"
                                                                  << "Abcdefg1! "
                                                                  << "Passwords do not match";
        QTest::newRow("empty confirmation") << "Abcdefg1!"
                                            << ""
                                            << "Passwords do not match";
    }

    void createChecksInOrder()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        // The static validate and the page's create give the same message for each row.
        QCOMPARE(SetupVaultPage::validate(password, confirmation), message);

        showAlone(QStringLiteral("/setup"));
        SetupVaultPage page;
        page.setPassword(password);
        page.setConfirmation(confirmation);
        // A create that fails its check finishes without touching the disk, and the creating flag
        // is clear again.
        awaitTask(page._createVault());
        QCOMPARE(page.errorMessage(), message);
        QCOMPARE(page.password(), password); // nothing is cleared by a failed check
        QCOMPARE(page.confirmation(), confirmation);
        QVERIFY(!page.creating());
        QVERIFY(!vaultFileExists());
        QVERIFY(!vault().isUnlocked());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/setup")});
    }

    // The first attempt with "x" sets an error, so the empty error after the second attempt shows
    // that a new attempt clears the old message.
    void createStoresVaultAndGoesHome()
    {
        showAlone(QStringLiteral("/setup"));
        SetupVaultPage page;
        page.setPassword(QStringLiteral("x"));
        awaitTask(page._createVault());
        QVERIFY(!page.errorMessage().isEmpty());

        // Leading and trailing spaces are part of the password: it is used as typed.
        const QString password = QStringLiteral(" ") + goodPassword + QStringLiteral(" ");
        // The leading and trailing spaces are kept. The unlock at the end succeeds only with them.
        page.setPassword(password);
        page.setConfirmation(password);
        awaitTask(page._createVault());
        QCOMPARE(page.errorMessage(), QString()); // cleared by the new attempt
        QVERIFY(vaultFileExists());
        QVERIFY(vault().isUnlocked());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});
        QVERIFY(!page.isMounted());

        vault().lockVault();
        QVERIFY(!awaitTask(vault().unlockVault(goodPassword)));
        QVERIFY(awaitTask(vault().unlockVault(password)));
    }

    // The tick box picks the cipher version of the new vault; unticked it stays version 1.
    void strongEncryptionBoxPicksTheVersion_data()
    {
        QTest::addColumn<bool>("strong");
        QTest::newRow("unticked") << false;
        QTest::newRow("ticked") << true;
    }
    void strongEncryptionBoxPicksTheVersion()
    {
        QFETCH(bool, strong);
        // The test-only parameters are set before creation and reset right after it, before any
        // QCOMPARE. A failing comparison returns early and would otherwise leave them set for
        // later tests.
        VaultCryptoV2::setDefaultParamsForTesting(VaultCryptoV2::KdfParams{256, 1, 1});
        showAlone(QStringLiteral("/setup"));
        SetupVaultPage page;
        QVERIFY(!page.strongEncryption());
        // The version in the text is the ORVELLE_VERSION string compiled into the build.
        QCOMPARE(SetupVaultPage::strongEncryptionText(),
                 QStringLiteral("Use strong encryption (needs Orvelle %1 on every device)")
                     .arg(QStringLiteral(ORVELLE_VERSION)));
        page.setStrongEncryption(strong);
        page.setPassword(goodPassword);
        page.setConfirmation(goodPassword);
        awaitTask(page._createVault());
        VaultCryptoV2::setDefaultParamsForTesting(std::nullopt);
        // The version is read once right after creation and again after unlocking from the file,
        // so it is shown to be stored on disk.
        QCOMPARE(vault().vaultVersion(), strong ? 2 : 1);
        vault().lockVault();
        QVERIFY(awaitTask(vault().unlockVault(goodPassword)));
        QCOMPARE(vault().vaultVersion(), strong ? 2 : 1);
    }

    void createFailureShowsTheErrorAndAllowsRetry()
    {
        blockVaultFile();
        showAlone(QStringLiteral("/setup"));
        SetupVaultPage page;
        page.setPassword(goodPassword);
        page.setConfirmation(goodPassword);
        awaitTask(page._createVault());
        // The message is "Failed to create vault: " followed by the exception text, which begins
        // "Exception: ".
        QVERIFY2(page.errorMessage().startsWith(QStringLiteral("Failed to create vault: Exception: ")),
                 qPrintable(page.errorMessage()));
        QVERIFY(!page.creating());
        QVERIFY(!vault().isUnlocked());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/setup")});

        // The blocker is removed and the same page retries with the fields as left, which shows
        // that a failed create keeps them.
        QVERIFY(QDir(m_docs->vaultFile()).removeRecursively());
        awaitTask(page._createVault());
        QCOMPARE(page.errorMessage(), QString());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});
    }

    void enterCreatesOnlyFromTheConfirmationField()
    {
        showAlone(QStringLiteral("/setup"));
        SetupVaultPage page;
        page.setPassword(goodPassword);
        page.setConfirmation(goodPassword);
        page.submitPassword(); // a creation would start at once, as the confirmation field's Enter below does
        QVERIFY(!page.creating());
        QVERIFY(!vaultFileExists());

        page.submitConfirmation();
        // Creation starts inside submitConfirmation and finishes later, so QTRY_COMPARE polls
        // until /home is shown.
        QVERIFY(page.creating());
        QTRY_COMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});
        QVERIFY(vaultFileExists());
    }

    void secondCreateWhileCreatingHasNoEffect()
    {
        showAlone(QStringLiteral("/setup"));
        SetupVaultPage page;
        page.setPassword(goodPassword);
        page.setConfirmation(goodPassword);
        QSignalSpy moves(&navigatorKey(), &Navigator::replaced);
        QSignalSpy unlocks(&vault(), &VaultService::lockStateChanged);

        // The first task is held unawaited, so creation is still in progress for the next two
        // calls.
        auto first = page._createVault();
        QVERIFY(page.creating());
        auto second = page._createVault();
        // While creating, a second call returns an already finished task and does nothing.
        QVERIFY(second.isReady());
        page.create(); // the button, pressed again
        awaitTask(std::move(first));
        QTest::qWait(50); // nothing to watch for: time in which a second creation would move on too
        // One route replacement and one lock-state change show that only one creation ran.
        QCOMPARE(moves.count(), 1);
        QCOMPARE(unlocks.count(), 1);
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});
    }

    void hiddenTogglesAreIndependent()
    {
        showAlone(QStringLiteral("/setup"));
        SetupVaultPage page;
        // Both fields start hidden, and each toggle flips only its own field.
        QVERIFY(page.passwordHidden());
        QVERIFY(page.confirmationHidden());
        page.togglePasswordHidden();
        QVERIFY(!page.passwordHidden());
        QVERIFY(page.confirmationHidden());
        page.toggleConfirmationHidden();
        page.togglePasswordHidden();
        QVERIFY(page.passwordHidden());
        QVERIFY(!page.confirmationHidden());
    }

    // --- unlock screen ---

    void unlockFailures_data()
    {
        QTest::addColumn<QString>("fileState");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        // A wrong password clears the field, while an empty one leaves it as typed. A missing
        // vault file reads the same as a wrong password.
        QTest::addColumn<bool>("fieldCleared");
        QTest::newRow("empty password") << "vault"
                                        << ""
                                        << "Please enter your master password" << false;
        QTest::newRow("wrong password") << "vault"
                                        << "Orvelle#2025"
                                        << "Incorrect password. Please try again." << true;
        QTest::newRow("password with extra space")
            << "vault" << (goodPassword + " ") << "Incorrect password. Please try again." << true;
        QTest::newRow("vault file missing")
            << "none" << goodPassword << "Incorrect password. Please try again." << true;
    }

    void unlockFailures()
    {
        QFETCH(QString, fileState);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(bool, fieldCleared);
        // The "none" row leaves the documents directory without a vault file.
        if (fileState != QLatin1String("none"))
            makeVault(goodPassword);
        showAlone(QStringLiteral("/unlock"));
        UnlockVaultPage page;
        page.setPassword(typed);
        awaitTask(page._unlockVault());
        QCOMPARE(page.errorMessage(), message);
        QCOMPARE(page.password(), fieldCleared ? QString() : typed);
        QVERIFY(!page.unlocking());
        QVERIFY(!vault().isUnlocked());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/unlock")});
    }

    // A file that no password opens is named as damaged, with the reason, and is left exactly as it
    // was; only a failed decryption reads as a wrong password (the table above).
    void unlockOfADamagedVaultFileSaysSo_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<...>" stands for a special file or a derived vault
        QTest::addColumn<QString>("reason");
        // A well-formed envelope around the given "salt" and "data" texts.
        const auto envelope = [](const QByteArray& salt, const QByteArray& data) {
            return "{\"salt\":\"" + salt + "\",\"data\":\"" + data + "\",\"version\":1}";
        };
        const QByteArray salt = "c2FsdHNhbHRzYWx0c2FsdA==";  // 16 bytes
        const QByteArray iv = "aXZpdml2aXZpdml2aXZpdg==";    // 16 bytes
        const QByteArray block = "YmxvY2tibG9ja2Jsb2NrIQ=="; // 16 bytes
        // One IV and one ciphertext block joined by a single colon is the well-formed shape. Each
        // row below breaks one part of it.
        const QByteArray data = iv + ":" + block;
        QTest::newRow("empty file") << QByteArray() << "is empty";
        QTest::newRow("only white space") << QByteArray(" \n") << "is empty";
        QTest::newRow("not JSON") << QByteArray("vault") << "not valid JSON";
        QTest::newRow("a vault cut off half-way") << QByteArray("<half>") << "not valid JSON";
        QTest::newRow("a JSON array") << QByteArray("[1]") << "not a JSON object";
        QTest::newRow("salt missing")
            << QByteArray("{\"data\":\"" + data + "\"}") << "missing field \"salt\"";
        QTest::newRow("data not text")
            << QByteArray("{\"salt\":\"" + salt + "\",\"data\":5}") << "field \"data\" is not text";
        QTest::newRow("salt not Base64") << envelope("salt!", data) << "field \"salt\" is not Base64";
        QTest::newRow("data without a colon")
            << envelope(salt, iv + block) << "field \"data\" is not IV:ciphertext";
        QTest::newRow("data with two colons")
            << envelope(salt, data + ":") << "field \"data\" is not IV:ciphertext";
        QTest::newRow("data not Base64") << envelope(salt, iv + ":??") << "field \"data\" is not Base64";
        QTest::newRow("IV of 12 bytes")
            << envelope(salt, "aXZpdml2aXZpdml2:" + block) << "field \"data\" has an IV of the wrong length";
        QTest::newRow("ciphertext not whole blocks")
            << envelope(salt, iv + ":AAAA") << "field \"data\" is cut short";
        QTest::newRow("empty ciphertext") << envelope(salt, iv + ":") << "field \"data\" is cut short";
        QTest::newRow("the document is an array")
            << QByteArray("<array>") << "the vault document is not a JSON object";
        QTest::newRow("a directory at the path") << QByteArray("<directory>") << "is a directory";
        QTest::newRow("a named pipe at the path") << QByteArray("<fifo>") << "is not a regular file";
        QTest::newRow("no read permission")
            << QByteArray("<unreadable>") << "cannot be read (Permission denied)";
    }

    // Each row starts from a real vault, replaces the file at its path, snapshots it, and unlocks
    // with the correct password. The unlock must report damage and leave the path as it was.
    void unlockOfADamagedVaultFileSaysSo()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = m_docs->vaultFile();
        // A real vault is made for every row, because "<half>" needs its bytes and the others need
        // a file to replace.
        makeVault(goodPassword);
        if (content == "<half>") {
            content = fileBytes(path);
            content.truncate(content.size() / 2);
        } else if (content == "<array>") {
            const std::string salt = VaultCrypto::generateSalt();
            const Json envelope{{"salt", salt},
                                {"data", VaultCrypto::encrypt("[1,2]", goodPassword.toUtf8(), salt)}};
            content = QByteArray::fromStdString(JsonUtil::compact(envelope));
        } else if (content == "<unreadable>" && ::geteuid() == 0) {
            QSKIP("root reads every file");
        }

        // A directory or pipe has no bytes to compare.
        const bool special = content == "<directory>" || content == "<fifo>";
        // The vault file is removed first, so each row builds its own thing at the path.
        QVERIFY(QFile::remove(path));
        if (content == "<directory>") {
            QVERIFY(QDir().mkdir(path));
            QVERIFY(QFile(path + QStringLiteral("/inside")).open(QIODevice::WriteOnly));
        } else if (content == "<fifo>") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The unreadable row stays empty, yet its reason is "cannot be read" rather than "is
            // empty", so readability is reported before content.
            if (content != "<unreadable>")
                file.write(content);
            // An old time, so that any rewrite would show.
            QVERIFY(file.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC),
                                     QFileDevice::FileModificationTime));
            // The file is closed before its permissions drop to owner-write only.
            file.close();
            if (content == "<unreadable>")
                QVERIFY(file.setPermissions(QFile::WriteOwner));
        }
        const QFileInfo before(path);
        const QByteArray bytesBefore = special ? QByteArray() : fileBytes(path);

        showAlone(QStringLiteral("/unlock"));
        UnlockVaultPage page;
        page.setPassword(goodPassword);
        awaitTask(page._unlockVault());
        QCOMPARE(page.errorMessage(), QStringLiteral("The vault file is damaged: ") + reason);
        // Unlike a wrong password, a damaged file leaves the typed password in the field.
        QCOMPARE(page.password(), goodPassword); // the password was not at fault
        QVERIFY(!page.unlocking());
        QVERIFY(!vault().isUnlocked());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/unlock")});

        const QFileInfo after(path);
        // Type, modification time, size and permissions must be unchanged, so the file was not
        // rewritten, replaced or changed in mode.
        QCOMPARE(after.isDir(), before.isDir());
        QCOMPARE(after.isFile(), before.isFile());
        QCOMPARE(after.lastModified(), before.lastModified());
        QCOMPARE(after.size(), before.size());
        QCOMPARE(after.permissions(), before.permissions());
        if (!special)
            QCOMPARE(fileBytes(path), bytesBefore);
        // The directory's own file is still there, so nothing inside it was removed.
        if (content == "<directory>")
            QCOMPARE(QDir(path).entryList(QDir::Files), QStringList{QStringLiteral("inside")});
    }

    void wrongThenRightPasswordOpensTheVault()
    {
        makeVault(goodPassword);
        showAlone(QStringLiteral("/unlock"));
        UnlockVaultPage page;
        page.setPassword(QStringLiteral("nope"));
        awaitTask(page._unlockVault());
        // The failed attempt clears the field, and the same page then succeeds with the right
        // password.
        QCOMPARE(page.password(), QString());
        QVERIFY(!vault().isUnlocked());

        page.setPassword(goodPassword);
        awaitTask(page._unlockVault());
        QCOMPARE(page.errorMessage(), QString());
        QVERIFY(vault().isUnlocked());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});
    }

    void unlockErrorIsShownWithItsText()
    {
        // The "orvelle" directory's place is taken by a file: the vault file cannot be located.
        QFile blocker(m_docs->vaultDirectory());
        // Opening for writing creates an empty file where the vault directory belongs.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        showAlone(QStringLiteral("/unlock"));
        UnlockVaultPage page;
        page.setPassword(goodPassword);
        awaitTask(page._unlockVault());
        QVERIFY2(page.errorMessage().startsWith(QStringLiteral("Failed to unlock vault: Exception: ")),
                 qPrintable(page.errorMessage()));
        // Unlike a wrong password, an exception leaves the field as typed.
        QCOMPARE(page.password(), goodPassword);
        QVERIFY(!page.unlocking());
    }

    void secondUnlockWhileUnlockingHasNoEffect()
    {
        makeVault(goodPassword);
        showAlone(QStringLiteral("/unlock"));
        UnlockVaultPage page;
        page.setPassword(goodPassword);
        QSignalSpy moves(&navigatorKey(), &Navigator::replaced);
        auto first = page._unlockVault();
        QVERIFY(page.unlocking());
        // A second call while unlocking returns a finished task, and the single replace counted
        // below confirms that only one unlock moved on.
        QVERIFY(page._unlockVault().isReady());
        awaitTask(std::move(first));
        QTest::qWait(50); // nothing to watch for: time in which a second unlock would move on too
        QCOMPARE(moves.count(), 1);
    }

    void forgotPasswordDialogTexts()
    {
        // The dialog's contents come from a static function, so they are checked without showing
        // anything.
        const ConfirmOptions options = UnlockVaultPage::forgotPasswordDialog();
        QCOMPARE(options.title, QStringLiteral("Forgot Master Password?"));
        QCOMPARE(options.titleColor, Palette::red);
        QStringList lines;
        for (const auto& line : options.lines)
            lines << line.text;
        QCOMPARE(lines,
                 (QStringList{
                     QStringLiteral("WARNING: This will permanently delete ALL your vault data, including:"),
                     QStringLiteral("• All saved SSH keys"),
                     QStringLiteral("• All server connections"),
                     QStringLiteral("• All command snippets"),
                     QStringLiteral("• Cloud backup (if synced)"),
                     QStringLiteral("This action cannot be undone."),
                 }));
        // The warning line and the closing line are bold, and the closing line is red as well.
        QVERIFY(options.lines.first().bold);
        QVERIFY(options.lines.last().bold);
        QCOMPARE(options.lines.last().color, Palette::red);
        QCOMPARE(options.cancelText, QStringLiteral("Cancel"));
        QCOMPARE(options.confirmText, QStringLiteral("Delete Everything"));
        QVERIFY(options.destructive);
        QVERIFY(options.dismissible);
    }

    void forgotPasswordCancelChangesNothing()
    {
        makeVault(goodPassword);
        showAlone(QStringLiteral("/unlock"));
        UnlockVaultPage page;
        // The flow opens the confirm dialog and waits; answer() below resolves it.
        auto flow = page._showForgotPasswordDialog();
        QVERIFY(Dialogs::instance().confirmOpen());
        QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Forgot Master Password?"));
        Dialogs::instance().answer(false);
        awaitTask(std::move(flow));
        QVERIFY(vaultFileExists());
        QVERIFY(!Dialogs::instance().progressOpen());
        // Notices were reset in init, so an empty last text means the cancelled flow posted no
        // notice.
        QCOMPARE(Notices::instance().last().text, QString());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/unlock")});
    }

    void forgotPasswordDeletesTheVaultAndGoesToSetup()
    {
        makeVault(goodPassword);
        showAlone(QStringLiteral("/unlock"));
        UnlockVaultPage page;
        QStringList progressSeen;
        // Records each progress change as its text, or "closed". The expected sequence is one open
        // followed by one close.
        connect(&Dialogs::instance(), &Dialogs::progressChanged, this, [&] {
            progressSeen << (Dialogs::instance().progressOpen() ? Dialogs::instance().progressText()
                                                                : QStringLiteral("closed"));
        });
        auto flow = page._showForgotPasswordDialog();
        Dialogs::instance().answer(true);
        awaitTask(std::move(flow));
        // Disconnected before progressSeen goes out of scope. The connection's context is the test
        // object, which outlives this function.
        disconnect(&Dialogs::instance(), &Dialogs::progressChanged, this, nullptr);

        QVERIFY(!vaultFileExists());
        QVERIFY(!vault().isUnlocked());
        QCOMPARE(progressSeen, (QStringList{QStringLiteral("Deleting vault..."), QStringLiteral("closed")}));
        const auto notice = Notices::instance().last();
        QCOMPARE(notice.text, QStringLiteral("Vault deleted successfully. You can now create a new vault."));
        QCOMPARE(notice.color, Palette::green);
        QCOMPARE(notice.durationMs, 4000);
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/setup")});
    }

    void forgotPasswordDeleteFailureKeepsTheScreen()
    {
        // With a non-empty directory at the path, the delete fails. The progress dialog still
        // closes, and a red notice names the error.
        blockVaultFile();
        showAlone(QStringLiteral("/unlock"));
        UnlockVaultPage page;
        auto flow = page._showForgotPasswordDialog();
        Dialogs::instance().answer(true);
        awaitTask(std::move(flow));
        QVERIFY(!Dialogs::instance().progressOpen());
        const auto notice = Notices::instance().last();
        QVERIFY2(notice.text.startsWith(QStringLiteral("Failed to delete vault: Exception: ")),
                 qPrintable(notice.text));
        QCOMPARE(notice.color, Palette::red);
        QCOMPARE(notice.durationMs, 4000);
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/unlock")});
    }

    // --- restore screen ---

    // Every restore over a local vault keeps that vault, byte for byte, as a backup beside the vault
    // file and names it in the success notice; only the newest three backups stay. A wrong password
    // first makes the backup, and the later successful attempt still names it.
    void restoresKeepTheNewestThreeBackupsAndNameTheLast()
    {
        const QString cloudPassword = QStringLiteral("Cloud!pass1");
        // Must come before makeVault, because cloudCopyFromAnotherDevice replaces m_docs and would
        // drop a local vault made earlier.
        const Json copy = cloudCopyFromAnotherDevice(cloudPassword);
        makeVault(goodPassword);
        const auto backups = [this] {
            QStringList paths;
            const QDir directory(m_docs->vaultDirectory());
            for (const QString& name :
                 directory.entryList({QStringLiteral("vault.encrypted.bak-*")}, QDir::Files))
                paths.append(directory.filePath(name));
            // The backup names differ only in a time part of equal length, so sorting by name
            // sorts oldest first.
            std::sort(paths.begin(), paths.end()); // times of equal length: oldest first
            return paths;
        };

        // replaced[i] holds the local vault's bytes just before round i's restore.
        QList<QByteArray> replaced;
        // Four rounds, with at most three backups kept: after round r there are min(r + 1, 3).
        // Round 3 makes a fourth, and the oldest is pruned.
        for (int round = 0; round < 4; ++round) {
            replaced.append(fileBytes(m_docs->vaultFile()));
            // RestoreCloudVaultPage::open hands the copy to the restore screen, and the page
            // constructed next works on it.
            showAlone(QStringLiteral("/auth"));
            QVERIFY(RestoreCloudVaultPage::open(copy));
            RestoreCloudVaultPage page;
            // In round 0, the local password is tried first. It does not open the cloud copy, yet
            // the backup of the local vault already exists.
            if (round == 0) {
                page.setPassword(goodPassword);
                awaitTask(page._restoreVault());
                QCOMPARE(page.errorMessage(), QStringLiteral("Incorrect master password. Please try again."));
                QCOMPARE(backups().size(), 1);
            }
            // Notices are reset so that last() comes from this round's successful restore.
            Notices::resetForTesting();
            page.setPassword(cloudPassword);
            awaitTask(page._restoreVault());
            QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});

            const QStringList kept = backups();
            // In round 0, the failed attempt and the success together leave one backup, not two.
            QCOMPARE(kept.size(), std::min(round + 1, 3));
            const Notices::Notice& notice = Notices::instance().last();
            // The notice names the newest backup, the last after sorting.
            QCOMPARE(notice.text,
                     QStringLiteral("Vault restored. The previous local vault was kept at ") + kept.last());
            QCOMPARE(notice.color, Palette::green);

            // The restored vault changes here, so the next restore replaces other bytes.
            awaitTask(vault().addHost(Json{{"id", "local-" + std::to_string(round)}}));
            vault().lockVault();
        }

        const QStringList kept = backups();
        QCOMPARE(kept.size(), 3);
        // The backup from round 0 (replaced[0]) was pruned. The three kept match the vaults
        // replaced in rounds 1 to 3, oldest first.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(fileBytes(kept[i]), replaced[i + 1]);
    }
};

// QTEST_MAIN creates the application object that the pages and dialogs run under.
QTEST_MAIN(VaultScreensTest)
#include "tst_vault_screens.moc"
