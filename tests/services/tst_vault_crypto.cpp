/*
 * Tests the vault's cryptographic building blocks and the document helpers built on them: key
 * derivation, counter-mode AES, PKCS#7 padding, the combined encrypt and decrypt of vault data,
 * the envelope that wraps it in a file, and new documents and record ids. Each `_data` slot
 * supplies rows that QtTest runs through the slot of the same name without the suffix.
 * `openVaultData` decrypts and then parses, as unlocking does, and turns any AppError into its
 * text, so rows can compare exact error messages. Tests that depend on the time fix the global
 * Clock and reset it afterwards.
 */
#include "core/AppError.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "services/VaultCrypto.h"
#include "services/VaultDocument.h"
#include "services/VaultEnvelope.h"
#include "support/EnvironmentPath.h"

#include <QFile>
#include <QTest>
#include <openssl/evp.h>

namespace {

// Lets byte vectors be written as hex text in the source and compared as raw bytes.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Fixture files sit in the directory that the ORVELLE_TEST_DATA_DIR environment setting names,
// joined to the file name with a slash.
QString dataFile(const char* name)
{
    return TestSupport::environmentPath("ORVELLE_TEST_DATA_DIR") + QLatin1Char('/') + QLatin1String(name);
}

// qFatal ends the whole process, so a missing fixture stops the entire run rather than failing
// only the test that reads it.
QByteArray readData(const char* name)
{
    QFile file(dataFile(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", name);
    return file.readAll();
}

// Standard Base64 with padding, returned as std::string; vault data strings use this form for both
// the IV and the ciphertext.
std::string b64(const QByteArray& bytes)
{
    return bytes.toBase64().toStdString();
}

// Decrypts and parses like unlocking does; returns the error text, or "OK:" + compact JSON.
QString openVaultData(const std::string& data, const QByteArray& password, const std::string& salt)
{
    // Only AppError is caught and turned into text; any other exception escapes to QtTest and
    // fails the row as unexpected.
    try {
        const Json document = JsonUtil::parse(VaultCrypto::decrypt(data, password, salt));
        return QStringLiteral("OK:") + QString::fromStdString(JsonUtil::compact(document));
    } catch (const AppError& error) {
        return error.text();
    }
}

} // namespace

// Each private slot is one test; a slot ending in `_data` only builds rows for its partner slot.
class VaultCryptoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a password, a salt, an iteration count and the expected derived bytes; the
    // output length requested is taken from the expected bytes.
    void pbkdf2MatchesPublishedVectors_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QByteArray>("expected");
        // RFC 7914, section 11.
        QTest::newRow("RFC 7914 passwd/salt c=1")
            << QByteArray("passwd") << QByteArray("salt") << 1
            << hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                   "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
        QTest::newRow("RFC 7914 Password/NaCl c=80000")
            << QByteArray("Password") << QByteArray("NaCl") << 80000
            << hex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                   "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
        QTest::newRow("password/salt c=4096")
            << QByteArray("password") << QByteArray("salt") << 4096
            << hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    }
    // The derived length comes from `expected.size()`: 64 bytes for the first two rows and 32 for
    // the third, so both lengths are exercised. Comparing hex strings makes a mismatch readable in
    // the failure message.
    void pbkdf2MatchesPublishedVectors()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, iterations);
        QFETCH(QByteArray, expected);
        QCOMPARE(VaultCrypto::pbkdf2HmacSha256(password, salt, iterations, int(expected.size())).toHex(),
                 expected.toHex());
    }

    // deriveKey must be exactly PBKDF2-HMAC-SHA256 with 10000 iterations and a 32-byte output,
    // applied to the password's UTF-8 bytes.
    void vaultKeyIsPbkdf2With10000IterationsOverUtf8()
    {
        const QByteArray password = QStringLiteral("pässwörd☃").toUtf8();
        const QByteArray salt = hex("000102030405060708090a0b0c0d0e0f");
        QCOMPARE(VaultCrypto::deriveKey(password, salt),
                 VaultCrypto::pbkdf2HmacSha256(password, salt, 10000, 32));
        // The second password mixes a single raw byte for one accented letter with UTF-8 for the
        // other, so its bytes differ from the first; the keys must differ, which shows the key
        // depends on the exact bytes and not on how the text reads.
        QVERIFY(VaultCrypto::deriveKey(password, salt) !=
                VaultCrypto::deriveKey(QByteArray("p\xE4sswörd"), salt));
    }

    // Counter mode XORs the data with a keystream, so one call encrypts and the same call applied
    // to the ciphertext decrypts back to the plaintext.
    void aesCtrMatchesNistSp800_38aF55()
    {
        const QByteArray key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
        const QByteArray counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
        const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        const QByteArray cipher = hex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                                      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
        QCOMPARE(VaultCrypto::aes256Ctr(key, counter, plain).toHex(), cipher.toHex());
        QCOMPARE(VaultCrypto::aes256Ctr(key, counter, cipher).toHex(), plain.toHex());
    }

    // In counter mode each keystream block is the AES-ECB encryption of the current counter block;
    // the lambda uses OpenSSL directly to compute those reference blocks independently of
    // VaultCrypto.
    void counterCarriesAcrossAll16BytesAndWraps()
    {
        const QByteArray key(32, '\x42');
        const auto ecb = [&](const QByteArray& block) {
            QByteArray out(16, Qt::Uninitialized);
            int written = 0;
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.constData()), nullptr);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                              reinterpret_cast<const unsigned char*>(block.constData()), 16);
            EVP_CIPHER_CTX_free(ctx);
            return out;
        };
        // Three blocks of zeros: XOR with zero leaves the keystream itself, so block n of the
        // output equals ECB of the counter after n increments.
        const QByteArray zeros(48, '\0');
        // Carry from the last byte into the first: 00ff..ff -> 0100..00; and all ones wrap to zero.
        const QByteArray carry = hex("00ffffffffffffffffffffffffffffff");
        // The second block uses counter + 1. The carry out of the last byte must ripple into the
        // first, which shows the whole 16 bytes are treated as one big-endian number.
        QCOMPARE(VaultCrypto::aes256Ctr(key, carry, zeros).mid(16, 16).toHex(),
                 ecb(hex("01000000000000000000000000000000")).toHex());
        // All-ones plus one wraps to all zeros, and plus two gives zeros ending in 01; the three
        // compares below check blocks 0, 1 and 2 against exactly those counters.
        const QByteArray top = hex("ffffffffffffffffffffffffffffffff");
        const QByteArray stream = VaultCrypto::aes256Ctr(key, top, zeros);
        QCOMPARE(stream.left(16).toHex(), ecb(top).toHex());
        QCOMPARE(stream.mid(16, 16).toHex(), ecb(QByteArray(16, '\0')).toHex());
        QCOMPARE(stream.mid(32, 16).toHex(), ecb(hex("00000000000000000000000000000001")).toHex());
    }

    // PKCS#7 adds 16 - (length % 16) bytes, each holding that count: 0 gives 16, 15 gives 1, 16
    // gives 16 and 17 gives 15, so a pad is always 1 to 16 bytes.
    void pkcs7PadsOneToSixteenBytes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("padByte");
        QTest::newRow("empty gets a whole block") << 0 << 16;
        QTest::newRow("one short of a block") << 15 << 1;
        QTest::newRow("exact block gets a whole block") << 16 << 16;
        QTest::newRow("one over a block") << 17 << 15;
    }
    void pkcs7PadsOneToSixteenBytes()
    {
        QFETCH(int, length);
        QFETCH(int, padByte);
        const QByteArray input(length, 'a');
        const QByteArray padded = VaultCrypto::pkcs7Pad(input);
        // Checks the size, that every added byte equals the count, and that unpadding restores the
        // original input.
        QCOMPARE(padded.size(), length + padByte);
        QCOMPARE(padded.right(padByte), QByteArray(padByte, char(padByte)));
        QCOMPARE(VaultCrypto::pkcs7Unpad(padded), input);
    }

    // Decrypts a fixture produced outside this code: the envelope's "data" and "salt" fields, with
    // the raw bytes of the password file. The text must match the expected JSON byte for byte, and
    // a non-ASCII host name must come back intact as UTF-8.
    void goldenVaultFileMadeByOpensslDecrypts()
    {
        const Json file = JsonUtil::parse(readData("golden-vault.encrypted").toStdString());
        const QByteArray password = readData("golden-vault.password");
        const std::string text =
            VaultCrypto::decrypt(file["data"].get<std::string>(), password, file["salt"].get<std::string>());
        QCOMPARE(QByteArray::fromStdString(text), readData("golden-vault.expected.json"));
        const Json document = JsonUtil::parse(text);
        QCOMPARE(QString::fromStdString(document["hosts"][0]["name"].get<std::string>()),
                 QStringLiteral("Ünïcode ☃ host"));
    }

    // 16 random salt bytes encode to 24 Base64 characters, and a 16-byte IV likewise, which puts
    // the colon at index 24. A 32-byte text gains a full 16-byte pad, giving 48 ciphertext bytes.
    // Two encryptions with the same salt must still differ, because each call draws a fresh IV.
    void encryptionRoundTripsWithFreshIvAndExactLength()
    {
        const std::string salt = VaultCrypto::generateSalt();
        QCOMPARE(salt.size(), size_t(24));
        QCOMPARE(VaultCrypto::base64Decode(salt).size(), 16);
        const QByteArray password("master");
        // 32 bytes of text: a multiple of 16 gains a whole block of padding.
        const std::string text = R"({"hosts":[],"createdAt":1234567})";
        QCOMPARE(text.size() % 16, size_t(0));
        const std::string first = VaultCrypto::encrypt(text, password, salt);
        const std::string second = VaultCrypto::encrypt(text, password, salt);
        QVERIFY(first != second);
        const auto colon = first.find(':');
        QCOMPARE(colon, size_t(24));
        QCOMPARE(VaultCrypto::base64Decode(first.substr(colon + 1)).size(), qsizetype(text.size() + 16));
        QCOMPARE(VaultCrypto::decrypt(first, password, salt), text);
        QCOMPARE(VaultCrypto::decrypt(second, password, salt), text);
    }

    // The plaintext holds the byte 0xFF, which is not valid UTF-8; decrypt must return U+FFFD in
    // its place instead of failing.
    void decryptedBytesThatAreNotUtf8BecomeReplacementCharacters()
    {
        const std::string salt = VaultCrypto::generateSalt();
        const std::string data = VaultCrypto::encrypt(std::string("{\"a\":\"\xFF\"}"), "pw", salt);
        QCOMPARE(QString::fromStdString(VaultCrypto::decrypt(data, "pw", salt)),
                 QString::fromUtf8("{\"a\":\"\uFFFD\"}"));
    }

    // Each row pairs malformed data with the exact error text expected. The key is derived as
    // decrypt derives it, and `encryptRaw` skips pkcs7Pad with a fixed IV, so rows can carry
    // deliberately wrong padding.
    void badDataFailsWithItsOwnError_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QString>("expected");

        const QByteArray password("master");
        const std::string salt = VaultCrypto::generateSalt();
        const QByteArray key = VaultCrypto::deriveKey(password, VaultCrypto::base64Decode(salt));
        const QByteArray iv(16, '\x07');
        const auto encryptRaw = [&](const QByteArray& padded) {
            return QByteArray::fromStdString(b64(iv) + ":" + b64(VaultCrypto::aes256Ctr(key, iv, padded)));
        };
        const QByteArray good = QByteArray::fromStdString(VaultCrypto::encrypt("{}", password, salt));
        const QByteArray saltText = QByteArray::fromStdString(salt);
        const QByteArray ivText = QByteArray::fromStdString(b64(iv));

        // The data must split on exactly one colon; both an extra part and a missing colon give
        // the same format error.
        QTest::newRow("two colons") << good + ":AAAA" << saltText
                                    << "Exception: Invalid encrypted data format";
        QTest::newRow("no colon") << QByteArray("AAAAAAAA") << saltText
                                  << "Exception: Invalid encrypted data format";
        QTest::newRow("IV not Base64") << QByteArray("@@@@:") + good.mid(good.indexOf(':') + 1) << saltText
                                       << "FormatException: Invalid Base64 data";
        QTest::newRow("ciphertext not Base64")
            << ivText + ":AB$D" << saltText << "FormatException: Invalid Base64 data";
        QTest::newRow("padding inside the text")
            << ivText + ":AB=CAAAA" << saltText << "FormatException: Invalid Base64 data";
        QTest::newRow("three padding characters")
            << ivText + ":A===" << saltText << "FormatException: Invalid Base64 data";
        QTest::newRow("white space") << ivText + ": AAA" << saltText
                                     << "FormatException: Invalid Base64 data";
        // Five characters is not a multiple of four, which gives a length error instead of the
        // character error above.
        QTest::newRow("ciphertext Base64 of bad length")
            << ivText + ":ABCDE" << saltText << "FormatException: Invalid length, must be multiple of four";
        QTest::newRow("salt not Base64")
            << good << QByteArray("not base64!!") << "FormatException: Invalid Base64 data";
        // Fifteen decoded bytes is not a whole number of 16-byte blocks, so the check fails before
        // any padding is read.
        QTest::newRow("length not a multiple of 16")
            << ivText + ":" + QByteArray::fromStdString(b64(QByteArray(15, 'x'))) << saltText
            << "Invalid argument(s): Input data length must be a multiple of cipher's block size";
        // An empty ciphertext decrypts to nothing, and the padding check fails because there is no
        // pad byte to read.
        QTest::newRow("empty ciphertext")
            << ivText + ":" << saltText << "Invalid argument(s): Invalid or corrupted pad block";
        // A pad count of 0, a count above 16, and a final 03 preceded by 02 each break the PKCS#7
        // rule, so all three give the pad-block error.
        QTest::newRow("pad byte zero") << encryptRaw(QByteArray(15, 'a') + '\0') << saltText
                                       << "Invalid argument(s): Invalid or corrupted pad block";
        QTest::newRow("pad byte above 16") << encryptRaw(QByteArray(15, 'a') + '\x11') << saltText
                                           << "Invalid argument(s): Invalid or corrupted pad block";
        QTest::newRow("pad bytes disagree") << encryptRaw(QByteArray(13, 'a') + "\x02\x03\x03") << saltText
                                            << "Invalid argument(s): Invalid or corrupted pad block";
        // The padding is valid but the text is not JSON, so the parser fails; this row is matched
        // by its prefix only.
        QTest::newRow("plaintext not JSON")
            << encryptRaw(VaultCrypto::pkcs7Pad("not json")) << saltText << "FormatException";
        QTest::newRow("valid") << good << saltText << "OK:{}";
    }
    void badDataFailsWithItsOwnError()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, salt);
        QFETCH(QString, expected);
        const QString actual = openVaultData(data.toStdString(), "master", salt.toStdString());
        // The "FormatException" row checks only the prefix, because the parser's message detail is
        // not fixed by this test.
        if (expected == QStringLiteral("FormatException"))
            QVERIFY2(actual.startsWith(QStringLiteral("FormatException: ")), qPrintable(actual));
        else
            QCOMPARE(actual, expected);
    }

    // A wrong key usually leaves bad padding; occasionally the garbled last block ends in bytes
    // that pass the check, such as a final 01, and then the JSON parser must reject it. Either
    // outcome is accepted, but the document must never open.
    void wrongPasswordNeverOpensTheDocument()
    {
        const std::string salt = VaultCrypto::generateSalt();
        const std::string data = VaultCrypto::encrypt(JsonUtil::compact(VaultDocument::newVaultDocument()),
                                                      "right password", salt);
        for (int i = 0; i < 64; ++i) {
            const QString actual = openVaultData(data, "wrong " + QByteArray::number(i), salt);
            QVERIFY2(actual == QStringLiteral("Invalid argument(s): Invalid or corrupted pad block") ||
                         actual.startsWith(QStringLiteral("FormatException: ")),
                     qPrintable(actual));
        }
    }

    // serialize writes the keys in a fixed order (salt, data, version, createdAt, lastModified)
    // and always writes version 1.
    void envelopeRoundTripsAndEscapesWhatIsNotBase64()
    {
        VaultEnvelope envelope;
        envelope.salt = "AAECAwQFBgcICQoLDA0ODw==";
        envelope.data = "8PHy8/T19vf4+fr7/P3+/w==:3BGUPuuK";
        envelope.createdAt = 1700000000123;
        envelope.lastModified = 1700000000456;
        QCOMPARE(
            envelope.serialize(),
            QByteArray(R"({"salt":"AAECAwQFBgcICQoLDA0ODw==","data":"8PHy8/T19vf4+fr7/P3+/w==:3BGUPuuK",)"
                       R"("version":1,"createdAt":1700000000123,"lastModified":1700000000456})"));

        // A copy from elsewhere may hold anything; it must not be able to change the file's structure.
        envelope.data = "a\"},\"salt\":\"x\u00e9";
        // With quotes, a brace and a non-ASCII letter in the strings and an object as createdAt,
        // the round trip still returns every field unchanged, so serialize must escape the values
        // instead of pasting them into the text.
        envelope.salt = "s\"";
        envelope.createdAt = Json{{"odd", Json::array({1.5, "x"})}};
        const VaultEnvelope back = VaultEnvelope::parse(envelope.serialize());
        QCOMPARE(back.data, envelope.data);
        QCOMPARE(back.salt, envelope.salt);
        QVERIFY(back.createdAt == envelope.createdAt);
        QVERIFY(back.lastModified == Json(1700000000456));
    }

    // The clock is fixed so that createdAt is predictable; comparing the compact text checks the
    // key order as well as the values.
    void newDocumentHasItsKeysInOrder()
    {
        Clock::setForTesting([] { return qint64(1734567890123); });
        QCOMPARE(QString::fromStdString(JsonUtil::compact(VaultDocument::newVaultDocument())),
                 QStringLiteral(R"({"hosts":[],"savedSnips":[],"sshKeys":[],)"
                                R"("deletedIds":{"sshKeys":[],"hosts":[],"snips":[]},)"
                                R"("settings":{"defaultTerminalTheme":"dark","autoConnectTimeout":30},)"
                                R"("createdAt":1734567890123})"));
        QCOMPARE(QString::fromStdString(JsonUtil::compact(VaultDocument::emptyTombstones())),
                 QStringLiteral(R"({"sshKeys":[],"hosts":[],"snips":[]})"));
        // Clock is global state, so it is reset here to keep later tests on the real time.
        Clock::reset();
    }

    // newRecordId starts from the clock's milliseconds as decimal text and counts up while that
    // text is taken: ...000 is a snip's id and ...001 a snip tombstone, so ...002 is returned.
    void newIdsSkipTextsTakenByRecordsAndTombstones()
    {
        Clock::setForTesting([] { return qint64(1700000000000); });
        Json document = VaultDocument::newVaultDocument();
        using VaultDocument::RecordKind;
        QCOMPARE(VaultDocument::newRecordId(document, RecordKind::Snip), std::string("1700000000000"));
        document["savedSnips"].push_back(Json{{"id", "1700000000000"}});
        document["deletedIds"]["snips"].push_back("1700000000001");
        QCOMPARE(VaultDocument::newRecordId(document, RecordKind::Snip), std::string("1700000000002"));
        // Other kinds are independent, and tombstones of the kind "snips" belong to "savedSnips".
        QCOMPARE(VaultDocument::newRecordId(document, RecordKind::Host), std::string("1700000000000"));
        document["deletedIds"]["hosts"].push_back("1700000000000");
        QCOMPARE(VaultDocument::newRecordId(document, RecordKind::Host), std::string("1700000000001"));
        // A document without tombstones or arrays still gets an id.
        QCOMPARE(VaultDocument::newRecordId(Json::object(), RecordKind::Key), std::string("1700000000000"));
        Clock::reset();
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(VaultCryptoTest)
#include "tst_vault_crypto.moc"
