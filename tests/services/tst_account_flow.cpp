/*
 * Runs the account client through a whole account life against the real server. Two devices are
 * simulated by switching the secure store service name, so each device keeps its own tokens.
 * signupRefusesBadInput checks input validation. accountLifeOnTwoDevices runs one ordered sequence
 * in which each step depends on the server state the previous one left: sign-up and email
 * verification, login on the second device, session listing and revocation, password reset, and
 * account deletion. Failures are compared as plain text through failureText.
 */
#include "core/AppError.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"

#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using TestSupport::awaitTask;

namespace {

AuthService& auth()
{
    return AuthService::instance();
}

// Runs the task to the end and returns the text of the error it threw. It returns "no failure"
// when the task succeeds, so an unexpected success shows as a text mismatch.
template <typename T> QString failureText(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return QStringLiteral("no failure");
}

// Each "device" keeps its tokens under its own secure store service name.
void useDevice(const char* name)
{
    // Device "a" gets a service name ending in "-a". Every later secure store call goes to that
    // device's entries until the next switch.
    SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-%1").arg(QLatin1String(name)));
}

} // namespace

// The account client against the real orvelle-server: a whole account life on two devices.
class AccountFlowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<TestSupport::CloudServer>();
        CloudConfig::setBaseUrlForTesting(m_server->url());
        // Both devices' stores are emptied so tokens from an earlier run cannot sign either one
        // in.
        for (const char* device : {"a", "b"}) {
            useDevice(device);
            awaitTask(SecureStore::clearAll());
        }
    }
    void cleanupTestCase()
    {
        m_server.reset();
        CloudConfig::setBaseUrlForTesting(QUrl());
        SecureStore::setServiceForTesting(QString());
    }

    void signupRefusesBadInput()
    {
        useDevice("a");
        QCOMPARE(failureText(auth().signup(QStringLiteral("not-an-address"), QStringLiteral("Str0ng!pass"))),
                 QStringLiteral("Please enter a valid email"));
        QCOMPARE(failureText(auth().signup(QStringLiteral("weak@example.org"), QStringLiteral("weak"))),
                 QStringLiteral("Password must contain at least 8 characters, 1 uppercase letter, 1 number, "
                                "and 1 special character"));
    }

    void accountLifeOnTwoDevices()
    {
        const QString email = QStringLiteral("ada@example.org");
        const QString password = QStringLiteral("Str0ng!pass");

        // Device A signs up with the mailed code and is signed in.
        useDevice("a");
        awaitTask(auth().signup(email, password));
        // Sign-up alone leaves the device signed out until the mailed code is verified.
        QVERIFY(!awaitTask(auth().isLoggedIn()));
        QCOMPARE(failureText(auth().verifyEmail(email, QStringLiteral("000000"))),
                 QStringLiteral("Invalid or expired verification code"));
        const QString code = m_server->latestCode(email);
        QCOMPARE(code.size(), 6);
        awaitTask(auth().verifyEmail(email, code));
        QVERIFY(awaitTask(auth().isLoggedIn()));
        QCOMPARE(awaitTask(auth().getUserEmail()), std::optional<QString>(email));
        // A freshly verified session passes validation.
        awaitTask(auth().validateAndRefreshSession());

        // Device B signs in; both sessions are listed, B's own marked current.
        useDevice("b");
        QCOMPARE(failureText(auth().login(email, QStringLiteral("Wr0ng!pass"))),
                 QStringLiteral("Invalid email or password"));
        // The address with surrounding spaces and different letter case signs in to the same
        // account.
        awaitTask(auth().login(QStringLiteral("  ADA@example.org "), password));
        const Json sessions = awaitTask(auth().getSessions());
        // Exactly two sessions: A's from verification and B's from this login, with only B's
        // marked current.
        QCOMPARE(sessions.size(), size_t(2));
        QString otherSession;
        int current = 0;
        for (const Json& session : sessions) {
            QVERIFY(session["is_current"].is_boolean());
            QCOMPARE(QString::fromStdString(session["device_type"].get<std::string>()),
                     QStringLiteral("linux"));
            if (session["is_current"].get<bool>())
                ++current;
            else
                otherSession = QString::fromStdString(session["session_id"].get<std::string>());
        }
        QCOMPARE(current, 1);

        // B revokes A; A's session is rejected at its next validation.
        awaitTask(auth().revokeSession(otherSession));
        // Revoking the same id a second time fails with "Session not found".
        QCOMPARE(failureText(auth().revokeSession(otherSession)), QStringLiteral("Session not found"));
        useDevice("a");
        // Back on device A, its stored session is now rejected.
        QCOMPARE(failureText(auth().validateAndRefreshSession()),
                 QStringLiteral("Session revoked or invalid"));

        // A resets the password with a mailed code; every session ends, the new password works.
        awaitTask(auth().forgotPassword(email));
        const QString resetCode = m_server->latestCode(email, QStringLiteral("reset"));
        QCOMPARE(resetCode.size(), 6);
        const QString newPassword = QStringLiteral("N3w!password");
        // The reset ends B's session too, although the reset ran on A.
        awaitTask(auth().resetPassword(email, resetCode, newPassword));
        useDevice("b");
        QCOMPARE(failureText(auth().validateAndRefreshSession()),
                 QStringLiteral("Session revoked or invalid"));
        // B signs in with the new password, so the deletion below runs from a signed-in device.
        awaitTask(auth().login(email, newPassword));

        // Deleting the account signs B out, and the address no longer signs in.
        awaitTask(auth().deleteAccount());
        QVERIFY(!awaitTask(auth().isLoggedIn()));
        // Deletion also removes the stored access token, and the old password no longer signs in.
        QVERIFY(!awaitTask(auth().getAccessToken()));
        QCOMPARE(failureText(auth().login(email, newPassword)), QStringLiteral("Invalid email or password"));
    }
};

QTEST_GUILESS_MAIN(AccountFlowTest)
#include "tst_account_flow.moc"
