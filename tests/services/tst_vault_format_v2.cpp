/*
 * Tests the version-2 vault format: Argon2id key derivation against stored vectors, encrypt and
 * decrypt round trips, and the envelope path where VaultEnvelope::parse feeds VaultCipher::open.
 * Helpers read fixture bytes from the directory named by an environment variable, turn an unlock
 * attempt into one short outcome string, and locate a field's value bytes inside the serialized
 * envelope so tests can flip bits there. Tests that lower the default KDF parameters rely on
 * cleanup restoring them after each test function. The last test drives the VaultService singleton
 * against its own temporary documents directory.
 */
#include "core/AppError.h"
#include "core/Json.h"
#include "services/VaultCipher.h"
#include "services/VaultCrypto.h"
#include "services/VaultCryptoV2.h"
#include "services/VaultEnvelope.h"
#include "services/VaultFile.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/EnvironmentPath.h"
#include "support/TempDocumentsDir.h"

#include <QFile>
#include <QTest>

using TestSupport::awaitTask;
using VaultCryptoV2::KdfParams;

namespace {

// Cheap Argon2id for the tests that derive keys hundreds of times; the header carries them.
constexpr KdfParams kCheap{64, 1, 1};

// Reads a fixture whole. A missing or unreadable file stops the whole run through qFatal rather
// than failing one test, so every test here depends on the data directory variable being set.
QByteArray readData(const char* name)
{
    QFile file(TestSupport::environmentPath("ORVELLE_TEST_DATA_DIR") + QLatin1Char('/') +
               QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", name);
    return file.readAll();
}

// The bytes are used verbatim as the password, including any trailing newline in the file, so the
// stored key vectors only match if they were derived from exactly these bytes.
QByteArray goldenPassword()
{
    return readData("golden-vault.password");
}

Json expectedDocument()
{
    return JsonUtil::parse(readData("golden-vault.expected.json").toStdString());
}

// What unlocking makes of a vault file: "opened", "wrong password", or the failure's text.
QString outcomeOf(const QByteArray& file, const QByteArray& password, const Json& expected)
{
    // AppError is caught so that damaged and modified files both become their message text,
    // letting a test compare one string whichever stage failed.
    try {
        // parse can throw before open runs; an empty optional from open is read as a wrong
        // password.
        const std::optional<Json> document = VaultCipher::open(VaultEnvelope::parse(file), password);
        if (!document)
            return QStringLiteral("wrong password");
        // A file that decrypts to a different document gets its own outcome, so a silently altered
        // vault is never counted as opened.
        return *document == expected ? QStringLiteral("opened") : QStringLiteral("opened, changed");
    } catch (const AppError& error) {
        return error.text();
    }
}

// The byte range of a JSON string or number value of the compact envelope.
std::pair<qsizetype, qsizetype> valueRange(const QByteArray& file, const char* key)
{
    // Example: for key "version" in a compact file holding "version":2, start lands on the 2 and
    // the scan stops at the next comma or brace, giving a one-byte range. For a string value the
    // quotes are excluded. Requires the key to be present and no space after the colon.
    const QByteArray marker = QByteArray("\"") + key + "\":";
    qsizetype start = file.indexOf(marker) + marker.size();
    qsizetype end = start;
    if (file[start] == '"') {
        ++start;
        end = file.indexOf('"', start);
    } else {
        while (end < file.size() && file[end] != ',' && file[end] != '}')
            ++end;
    }
    return {start, end};
}

} // namespace

class VaultFormatV2Test : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function, putting back the built-in defaults that the service test
    // lowers, so later tests derive keys with the real parameters.
    void cleanup() { VaultCryptoV2::setDefaultParamsForTesting(std::nullopt); }

    // golden-vault-v2.encrypted and its intermediate keys come from make-golden-vault-v2.sh (argon2 and
    // openssl command lines, Python's AES-GCM), not from this code.
    void independentVectorsOpen()
    {
        // Three hex lines: the raw 32-byte Argon2id output, then the encryption key and the check
        // key that deriveKeys splits from it.
        const QList<QByteArray> keys = readData("golden-vault-v2.keys").trimmed().split('\n');
        QCOMPARE(keys.size(), 3);
        const QByteArray salt("orvelle-v2-salt!");
        const KdfParams defaults;
        // Pins the defaults, since the stored vectors were derived with exactly these values.
        QCOMPARE(defaults, (KdfParams{65536, 3, 1}));
        QCOMPARE(VaultCryptoV2::argon2id(goldenPassword(), salt, defaults, 32).toHex(), keys[0]);
        const VaultCryptoV2::Keys derived = VaultCryptoV2::deriveKeys(goldenPassword(), salt, defaults);
        QCOMPARE(derived.encryption.toHex(), keys[1]);
        QCOMPARE(derived.check.toHex(), keys[2]);

        const QByteArray file = readData("golden-vault-v2.encrypted");
        QCOMPARE(outcomeOf(file, goldenPassword(), expectedDocument()), QStringLiteral("opened"));
        // A wrong password must be reported as such, not as a modified or damaged file.
        QCOMPARE(outcomeOf(file, "correct horse", expectedDocument()), QStringLiteral("wrong password"));
        // The parameters are read back from the header inside the data field, not assumed.
        QCOMPARE(VaultCryptoV2::paramsOf(VaultEnvelope::parse(file).data), defaults);
    }

    void roundTripKeepsTextAndParameters()
    {
        const std::string salt = VaultCrypto::generateSalt();
        const std::string text = JsonUtil::compact(expectedDocument());
        // Non-default parameters show that paramsOf reads what encrypt wrote.
        const KdfParams params{256, 2, 2};
        const std::string first = VaultCryptoV2::encrypt(text, "pässword", salt, params);
        const std::string second = VaultCryptoV2::encrypt(text, "pässword", salt, params);
        // Text, password, salt and parameters are identical, so only the nonce can make the
        // outputs differ.
        QVERIFY(first != second); // a new nonce each time
        QCOMPARE(VaultCryptoV2::decrypt(first, "pässword", salt).value(), text);
        QCOMPARE(VaultCryptoV2::decrypt(second, "pässword", salt).value(), text);
        QCOMPARE(VaultCryptoV2::paramsOf(first), params);
        // A different password gives an empty optional rather than an exception.
        QVERIFY(!VaultCryptoV2::decrypt(first, "password", salt).has_value());
        QVERIFY(VaultCryptoV2::looksLikeVersion2(first));
        // Version-1 ciphertext must not be mistaken for version 2.
        QVERIFY(!VaultCryptoV2::looksLikeVersion2(VaultCrypto::encrypt(text, "x", salt)));
    }

    // One changed bit anywhere in what the cipher covers (and anything that breaks the file's JSON) is
    // refused as "modified", never taken for a wrong password, never opened. Elsewhere (a field name,
    // the unauthenticated times) the vault is refused or opens unchanged.
    void flippedBitIsRefused_data()
    {
        QTest::addColumn<QByteArray>("region");
        QTest::addColumn<bool>("covered"); // the modified message, exactly
        QTest::newRow("salt") << QByteArray("salt") << true;
        QTest::newRow("data: header, nonce, ciphertext and tag") << QByteArray("data") << true;
        QTest::newRow("version") << QByteArray("version") << true;
        // An empty region selects every byte outside the three values above.
        QTest::newRow("the rest of the file") << QByteArray() << false;
    }
    void flippedBitIsRefused()
    {
        QFETCH(QByteArray, region);
        QFETCH(bool, covered);
        VaultEnvelope envelope;
        envelope.salt = VaultCrypto::generateSalt();
        envelope.version = 2;
        envelope.createdAt = 1700000000000;
        envelope.lastModified = 1700000000001;
        const Json document = expectedDocument();
        // kCheap is used because the loop below unlocks the file three times per byte, each time
        // deriving keys.
        VaultCipher::seal(envelope, JsonUtil::compact(document), goldenPassword(), kCheap);
        const QByteArray file = envelope.serialize();
        // The untouched file must open first, otherwise every flip would fail for an unrelated
        // reason.
        QCOMPARE(outcomeOf(file, goldenPassword(), document), QStringLiteral("opened"));

        std::vector<std::pair<qsizetype, qsizetype>> ranges;
        if (!region.isEmpty()) {
            ranges.push_back(valueRange(file, region.constData()));
        } else {
            // Builds the complement of the three value ranges: file start to the salt value, the
            // gaps between values, and the tail. Assumes serialize writes salt, data and version
            // in that order.
            qsizetype from = 0;
            for (const char* key : {"salt", "data", "version"}) {
                const auto [start, end] = valueRange(file, key);
                ranges.push_back({from, start});
                from = end;
            }
            ranges.push_back({from, file.size()});
        }
        int tried = 0;
        for (const auto& [start, end] : ranges) {
            for (qsizetype at = start; at < end; ++at) {
                // Three bits per byte: the lowest, 0x20, and the high bit, which makes the byte
                // non-ASCII.
                for (const char bit : {char(0x01), char(0x20), char(0x80)}) {
                    QByteArray changed = file;
                    changed[at] = char(changed[at] ^ bit);
                    const QString outcome = outcomeOf(changed, goldenPassword(), document);
                    const QString where =
                        QStringLiteral("byte %1 bit %2: %3").arg(at).arg(int(uchar(bit))).arg(outcome);
                    // Covered bytes allow exactly one outcome; elsewhere a flip may be refused as
                    // modified, as damaged, or may leave the document opening unchanged.
                    if (covered)
                        QVERIFY2(outcome == VaultModified::kMessage, qPrintable(where));
                    else
                        QVERIFY2(outcome == VaultModified::kMessage || outcome == QStringLiteral("opened") ||
                                     outcome.startsWith(QStringLiteral("The vault file is damaged: ")),
                                 qPrintable(where));
                    ++tried;
                }
            }
        }
        // Guards against empty ranges letting the test pass without trying anything.
        QVERIFY(tried > 0);
    }

    // The cloud copy carries the same three fields; a changed one fails the decryption as modified.
    void changedCloudCopyIsModified_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("at");
        // A positive position counts from the start, a negative one from the end: -3 is the
        // third-to-last character.
        QTest::newRow("encryptedData header") << "encryptedData" << 10;
        QTest::newRow("encryptedData tag") << "encryptedData" << -3;
        QTest::newRow("salt") << "salt" << 5;
        // Version rows replace the whole version number instead of editing a character.
        QTest::newRow("version 3") << "version" << 3;
        QTest::newRow("version 1") << "version" << 1;
    }
    void changedCloudCopyIsModified()
    {
        QFETCH(QString, field);
        QFETCH(int, at);
        std::string salt = VaultCrypto::generateSalt();
        std::string data = VaultCryptoV2::encrypt("{}", "pw", salt, kCheap);
        Json version = 2;
        if (field == QLatin1String("version")) {
            version = at;
        } else {
            std::string& text = field == QLatin1String("salt") ? salt : data;
            // Example: at -3 on a 40-character string the index is 37.
            char& c = text[at >= 0 ? size_t(at) : text.size() - size_t(-at)];
            // Always changes the character: an 'A' becomes 'B', anything else becomes 'A'.
            c = c == 'A' ? 'B' : 'A';
        }
        try {
            // Only VaultModified is caught, so success or any other exception fails the test.
            VaultCipher::decryptText(data, salt, version, "pw");
            QFAIL("a changed copy was decrypted");
        } catch (const VaultModified&) {
        }
    }

    void headerParametersOutOfBoundsAreRefused()
    {
        QVERIFY(VaultCryptoV2::paramsAllowed(KdfParams{}));
        // Refused: memory 64 times the default (4,194,304 against 65,536), 1000 iterations, and
        // zero parallelism.
        QVERIFY(!VaultCryptoV2::paramsAllowed(KdfParams{4u * 1024 * 1024, 3, 1}));
        QVERIFY(!VaultCryptoV2::paramsAllowed(KdfParams{65536, 1000, 1}));
        QVERIFY(!VaultCryptoV2::paramsAllowed(KdfParams{65536, 3, 0}));
    }

    // Through the vault service: the modified message, and the file is left exactly as it was.
    void unlockingAModifiedFileLeavesItUntouched()
    {
        TestSupport::TempDocumentsDir documents;
        // Cheap parameters keep vault creation and the unlock attempt fast; cleanup undoes this.
        VaultCryptoV2::setDefaultParamsForTesting(kCheap);
        awaitTask(VaultService::instance().createVault(QStringLiteral("Str0ng!pass"), 2));
        QCOMPARE(VaultService::instance().vaultVersion(), 2);
        // Locking first makes the later unlock read the file from disk.
        VaultService::instance().lockVault();

        QByteArray file = VaultFile::readAll(documents.vaultFile());
        const auto [start, end] = valueRange(file, "data");
        // Flips the low bit of the fifth byte before the data value's closing quote, at the end of
        // the encoded data.
        file[end - 5] = char(file[end - 5] ^ 0x01);
        VaultFile::writeAtomically(documents.vaultFile(), file);
        try {
            awaitTask(VaultService::instance().unlockVault(QStringLiteral("Str0ng!pass")));
            QFAIL("a modified vault opened");
        } catch (const VaultFileDamaged& error) {
            QCOMPARE(error.text(), VaultModified::kMessage);
        }
        // The failed unlock must not rewrite, repair or replace the file.
        QCOMPARE(VaultFile::readAll(documents.vaultFile()), file);
        QVERIFY(!VaultService::instance().isUnlocked());
    }
};

QTEST_GUILESS_MAIN(VaultFormatV2Test)
#include "tst_vault_format_v2.moc"
