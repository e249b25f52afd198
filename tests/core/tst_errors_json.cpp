/*
 * Unit tests for error texts, the attempt wrapper that turns a finished coroutine into an outcome,
 * the test clock override and the JSON helpers: compact encoding, format errors, lossy UTF-8
 * decoding, record versions, QVariant conversion and the deep-copying JSON box. Each slot ending
 * in _data fills a table whose rows QTest runs one by one through the slot of the same name
 * without the suffix. The clock test overrides a clock shared by the whole process, so it resets
 * it before returning.
 */
#include "core/AppError.h"
#include "core/Attempt.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "core/JsonBox.h"
#include "support/AwaitTask.h"

#include <QCoroTimer>
#include <QTest>
#include <limits>
#include <nlohmann/json.hpp>

class ErrorsAndJsonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a kind with the full expected text; only Verbatim gives the message with no
    // prefix.
    void errorTextsCarryTheirKindPrefix_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << int(AppError::Kind::Plain) << "Exception: Vault is locked";
        QTest::newRow("invalid argument")
            << int(AppError::Kind::InvalidArgument) << "Invalid argument(s): Vault is locked";
        QTest::newRow("format") << int(AppError::Kind::Format) << "FormatException: Vault is locked";
        QTest::newRow("verbatim") << int(AppError::Kind::Verbatim) << "Vault is locked";
    }
    void errorTextsCarryTheirKindPrefix()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        // The kind travels through the table as an int and is cast back here. text(), errorText()
        // and what() must all agree, while message() keeps the bare string.
        const AppError error(QStringLiteral("Vault is locked"), AppError::Kind(kind));
        QCOMPARE(error.text(), expected);
        QCOMPARE(errorText(error), expected);
        QCOMPARE(QString::fromUtf8(error.what()), expected);
        QCOMPARE(error.message(), QStringLiteral("Vault is locked"));
    }

    void passwordMismatchTextIsItsMessage()
    {
        const PasswordMismatchException error(QStringLiteral("Master passwords differ"));
        QCOMPARE(error.text(), QStringLiteral("Master passwords differ"));
        // errorText on an exception_ptr gives a PasswordMismatchException's message bare, but puts
        // "Exception: " before the what() of a std::runtime_error.
        QCOMPARE(errorText(std::make_exception_ptr(error)), QStringLiteral("Master passwords differ"));
        QCOMPARE(errorText(std::make_exception_ptr(std::runtime_error("boom"))),
                 QStringLiteral("Exception: boom"));
    }

    // A step that ends after it suspended, with its value or an exception; the outcome carries the value
    // or the text a screen shows.
    void attemptCatchesAFailureAsItsText_data()
    {
        // Failure codes: 0 succeeds, 1 throws a plain AppError, 2 throws a verbatim AppError with
        // an empty message, and 3 throws an exception that is not an AppError. Row 2 expects a
        // generic text in place of the empty message.
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("expected");
        QTest::newRow("succeeds") << 0 << QString();
        QTest::newRow("plain error") << 1 << "Exception: Vault is locked";
        QTest::newRow("empty account error") << 2 << "An unexpected error occurred";
        QTest::newRow("other exception") << 3 << "Exception: boom";
    }
    void attemptCatchesAFailureAsItsText()
    {
        QFETCH(int, failure);
        QFETCH(QString, expected);
        auto step = [](int failure) -> QCoro::Task<QString> {
            // Suspending first makes each throw happen after the task has resumed rather than
            // during its first run.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            if (failure == 1)
                throw AppError::plain(QStringLiteral("Vault is locked"));
            if (failure == 2)
                throw AppError::verbatim(QString());
            if (failure == 3)
                throw std::runtime_error("boom");
            co_return QStringLiteral("value");
        };
        const Outcome<QString> outcome = TestSupport::awaitTask(attempt(step(failure)));
        QCOMPARE(outcome.failed(), failure != 0);
        QCOMPARE(outcome.error(), expected);
        QCOMPARE(outcome.valueOr(QStringLiteral("fallback")),
                 failure ? QStringLiteral("fallback") : QStringLiteral("value"));
        // failedWith<AppError> is true only for codes 1 and 2; code 3 fails too, but with a
        // std::runtime_error.
        QCOMPARE(outcome.failedWith<AppError>(), failure == 1 || failure == 2);

        // The lambda captures failure by reference, which is fine because the task is awaited to
        // completion before this function returns. It checks that Outcome<void> carries the same
        // text as Outcome<QString>.
        auto voidStep = [&]() -> QCoro::Task<> { co_await step(failure); };
        const Outcome<void> done = TestSupport::awaitTask(attempt(voidStep()));
        QCOMPARE(done.failed(), failure != 0);
        QCOMPARE(done.error(), expected);
    }

    void clockCanBeSetByTests()
    {
        const qint64 real = Clock::nowMs();
        // Any real reading in milliseconds lies far above this bound, while the stub value 1234
        // does not.
        QVERIFY(real > 1'600'000'000'000LL);
        Clock::setForTesting([] { return qint64(1234); });
        QCOMPARE(Clock::nowMs(), 1234);
        // Without this reset, later tests would keep reading 1234. The real clock must not be
        // behind the reading taken before the override.
        Clock::reset();
        QVERIFY(Clock::nowMs() >= real);
    }

    void compactEncodingKeepsKeyOrder()
    {
        Json object = Json::object();
        object["zeta"] = 1;
        object["alpha"] = Json::array({"x", 2.5, nullptr, true});
        object["mid"] = Json::object({{"b", 1}, {"a", 2}});
        // The expected string keeps insertion order (zeta before alpha, b before a), so the test
        // fails if Json sorts its keys.
        QCOMPARE(JsonUtil::compact(object),
                 std::string(R"({"zeta":1,"alpha":["x",2.5,null,true],"mid":{"b":1,"a":2}})"));
        // Parsing the compact text and encoding it again must give the same string, so parsing
        // keeps key order too.
        QCOMPARE(JsonUtil::compact(JsonUtil::parse(JsonUtil::compact(object))), JsonUtil::compact(object));
    }

    void malformedJsonIsAFormatError_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("cut short") << QByteArray("{\"a\":");
        // This row is valid JSON syntax, but 1e999 overflows a double; it must still surface as an
        // AppError of kind Format.
        QTest::newRow("number beyond a double") << QByteArray("{\"updatedAt\":1e999}");
    }
    void malformedJsonIsAFormatError()
    {
        QFETCH(QByteArray, text);
        try {
            JsonUtil::parse(text.toStdString());
            QFAIL("no error");
        } catch (const AppError& error) {
            QCOMPARE(error.kind(), AppError::Kind::Format);
            QVERIFY(error.text().startsWith(QStringLiteral("FormatException: ")));
            // The parser library's own exception tag must not leak into the text a screen shows.
            QVERIFY(!error.text().contains(QStringLiteral("[json.exception")));
        }
    }

    void lossyUtf8DecodingReplacesMalformedSequences_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // é takes two bytes and the emoji four; valid input must come back unchanged.
        QTest::newRow("valid text stays")
            << QByteArray("h\xC3\xA9llo \xF0\x9F\x94\x91") << QString::fromUtf8("héllo 🔑");
        // The literal is split so the hex escape stops after \x80 instead of swallowing the b as
        // another hex digit.
        QTest::newRow("lone continuation byte") << QByteArray("a\x80"
                                                              "b")
                                                << QString::fromUtf8("a\uFFFDb");
        QTest::newRow("invalid lead byte") << QByteArray("\xFFx") << QString::fromUtf8("\uFFFDx");
    }
    void lossyUtf8DecodingReplacesMalformedSequences()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const std::string decoded = JsonUtil::decodeUtf8Lossy(bytes.toStdString());
        QCOMPARE(QString::fromStdString(decoded), expected);
        // Whatever the input, the decoded bytes must be valid UTF-8, with each bad sequence
        // replaced by U+FFFD.
        QVERIFY(QByteArrayView(decoded.data(), qsizetype(decoded.size())).isValidUtf8());
    }

    void recordVersionPrefersUpdatedAt_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<qint64>("version");
        // recordVersion takes updatedAt when it is present, falls back to createdAt, and gives 0
        // when neither exists or the value is not an object.
        QTest::newRow("updatedAt wins") << QByteArray(R"({"createdAt":5,"updatedAt":9})") << qint64(9);
        QTest::newRow("createdAt when no updatedAt") << QByteArray(R"({"createdAt":5})") << qint64(5);
        QTest::newRow("neither") << QByteArray(R"({"id":"1"})") << qint64(0);
        QTest::newRow("not an object") << QByteArray(R"([1,2])") << qint64(0);
        // Beyond qint64: saturated, never wrapped or converted out of range.
        QTest::newRow("huge float") << QByteArray(R"({"updatedAt":1e300})")
                                    << std::numeric_limits<qint64>::max();
        QTest::newRow("huge negative float")
            << QByteArray(R"({"updatedAt":-1e300})") << std::numeric_limits<qint64>::min();
        // Fractions are cut toward zero: 12.75 gives 12.
        QTest::newRow("fractional") << QByteArray(R"({"updatedAt":12.75})") << qint64(12);
        // 2^64−1 does not fit in a qint64, so it saturates to the maximum instead of wrapping to
        // −1.
        QTest::newRow("unsigned above qint64")
            << QByteArray(R"({"updatedAt":18446744073709551615})") << std::numeric_limits<qint64>::max();
    }
    void recordVersionPrefersUpdatedAt()
    {
        QFETCH(QByteArray, record);
        QFETCH(qint64, version);
        QCOMPARE(JsonUtil::recordVersion(JsonUtil::parse(record.toStdString())), version);
    }

    void variantConversionRoundTrips()
    {
        const Json record =
            JsonUtil::parse(R"({"id":"17","port":2222,"ok":true,"tags":["a","b"],"nested":{"x":1.5}})");
        const QVariant variant = JsonUtil::toVariant(record);
        // Integers must map to a variant that toLongLong reads back exactly.
        QCOMPARE(variant.toMap().value(QStringLiteral("port")).toLongLong(), 2222);
        // QVariantMap keeps its keys sorted, so after the round trip the keys come back
        // alphabetically; the expected value is written in that order.
        QVERIFY(JsonUtil::fromVariant(variant) ==
                JsonUtil::parse(R"({"id":"17","nested":{"x":1.5},"ok":true,"port":2222,"tags":["a","b"]})"));
    }

    // A boxed value behaves like std::optional<Json>: copies own their value, emptiness survives copies.
    void boxCopiesAreDeep()
    {
        // The box starts out holding an empty array, and -> reaches the Json inside it.
        JsonBox box = JsonBox::array();
        box->push_back("a");
        // Pushing to the copy leaves the original at one element, so copying cannot share storage.
        JsonBox copy = box;
        copy->push_back("b");
        QCOMPARE(box->size(), size_t(1));
        QCOMPARE(copy->size(), size_t(2));
        // After assignment, changing copy[0] must not reach box; box still holds the old "a".
        box = copy;
        (*copy)[0] = "changed";
        QVERIFY(*box == Json::array({"a", "b"}));

        JsonBox empty;
        QVERIFY(!empty);
        // Assigning an empty box empties the target as well, rather than leaving its old value.
        copy = empty;
        QVERIFY(!copy.has_value());
        copy = Json::object();
        QVERIFY(copy && copy->is_object());
        copy.reset();
        QVERIFY(!copy);
    }
};

QTEST_GUILESS_MAIN(ErrorsAndJsonTest)
#include "tst_errors_json.moc"
