// The whole product in a real X server, driven with real input: sign up with the mailed code, create the
// vault, add a key-based host, connect and trust its host key, run a command, add and insert a snip,
// sync; then a second installation (own home, own D-Bus session and keyring) signs in, restores the
// vault from the cloud copy and shows the host. Screenshots of every step go to the build folder.

#include "AppDriver.h"
#include "support/CloudServer.h"
#include "support/EnvironmentPath.h"
#include "support/SshdFixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using E2e::AppDriver;

namespace {
// The account e-mail: the second installation signs in with it, and the cloud server's mail log is
// searched by it for the verification code.
const QString kEmail = QStringLiteral("journey@example.com");
// The account password, typed at sign-up on the first installation and at sign-in on the second.
const QString kAccountPassword = QStringLiteral("Journey-Pass1!");
// The master password creates the vault on the first installation, restores the cloud copy on the
// second and unlocks the vault again on the first.
const QString kMasterPassword = QStringLiteral("Master-Vault-Pass9#");
// Record names are typed into forms and later looked for with waitForText. Finding them on the
// other installation is the proof that the record came through sync.
const QString kHostName = QStringLiteral("journey box");
const QString kSecondHostName = QStringLiteral("second box");
const QString kKeyName = QStringLiteral("journey key");
const QString kSnipName = QStringLiteral("Journey");
const QString kSecondSnipName = QStringLiteral("From second");
const QString kSecondKeyName = QStringLiteral("second key");
} // namespace

// One test slot walks the whole journey. The private helpers are its parts, chained with PART so
// that the first failed part ends it.
class JourneyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void journey();

private:
    // Screenshots go to an e2e subfolder of the folder named by ORVELLE_SCREENSHOT_DIR.
    QString screenshotDir() const
    {
        return TestSupport::environmentPath("ORVELLE_SCREENSHOT_DIR") + QStringLiteral("/e2e");
    }
    void signUpAndCreateVault(AppDriver& app);
    void addKeyHost(AppDriver& app, const QString& privateKey);
    void connectAndRunCommand(AppDriver& app);
    void addAndInsertSnip(AppDriver& app);
    void sync(AppDriver& app);
    void signInAndRestore(AppDriver& app);
    void addRecordsThenSync(AppDriver& app, const QString& privateKey);
    void unlockAndSync(AppDriver& app);

    // The cloud server's URL is handed to both installations, and its mail log supplies the
    // sign-up code.
    TestSupport::CloudServer m_server;
    // Both the key-based host and the second device's hosts point at this one sshd.
    TestSupport::SshdFixture m_sshd;
    // Each installation's HOME is a subfolder of this temporary folder, so the first installation
    // finds its own vault again when it is restarted.
    QTemporaryDir m_dir;
};

// The condition is evaluated before the screenshot, so a failing step is also captured. QFAIL only
// returns from the helper it sits in, so callers wrap helpers in PART to stop the journey there
// too.
#define STEP(app, name, condition)                                                                           \
    do {                                                                                                     \
        const bool ok_ = (condition);                                                                        \
        (app).screenshot(QStringLiteral(name));                                                              \
        if (!ok_)                                                                                            \
            QFAIL(qPrintable(QStringLiteral("step \"%1\" failed; routes %2; shown: %3; app log:\n%4")        \
                                 .arg(QStringLiteral(name), (app).routes().join(QLatin1Char(' ')),           \
                                      (app).describeItems(), (app).log())));                                 \
    } while (false)

// Runs one part of the journey; the journey ends at the first part that failed.
#define PART(call)                                                                                           \
    do {                                                                                                     \
        call;                                                                                                \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

// Skips rather than fails when the machine can't run the journey. The sshd is started once for the
// whole test case.
void JourneyTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (run through xvfb-run, as CTest does)");
    if (const QString problem = TestSupport::SshdFixture::ptyProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    // start returns an error text, which is empty on success. Comparing it with an empty string
    // puts that text in the failure message.
    QCOMPARE(m_sshd.start(), QString());
}

// Signs up with a fresh account, which leads to vault setup, and finishes on the hosts page.
void JourneyTest::signUpAndCreateVault(AppDriver& app)
{
    STEP(app, "account screen", app.waitForItem(QStringLiteral("authPage")).has_value());
    // The account screen opens in sign-up mode; the e-mail step, then the password step.
    STEP(app, "email typed", app.typeInto(QStringLiteral("emailField"), kEmail));
    // Return submits the e-mail step; the password field only appears after that.
    app.key(QStringLiteral("Return"));
    STEP(app, "password step", app.waitForItem(QStringLiteral("passwordField")).has_value());
    app.typeInto(QStringLiteral("passwordField"), kAccountPassword);
    STEP(app, "password typed", app.click(QStringLiteral("authMainButton")));
    STEP(app, "verification step", app.waitForItem(QStringLiteral("codeField")).has_value());
    // The code is read only once the code field is shown, and is taken from the server's mail log
    // for this address.
    const QString code = m_server.latestCode(kEmail);
    // Without a code the helper returns here and the journey stops at the PART around it.
    QVERIFY2(!code.isEmpty(), "no verification code in the server's mail log");
    app.typeInto(QStringLiteral("codeField"), code);
    STEP(app, "code typed", app.click(QStringLiteral("authMainButton")));

    STEP(app, "vault setup", app.waitForItem(QStringLiteral("setupVaultPage")).has_value());
    app.typeInto(QStringLiteral("masterPasswordField"), kMasterPassword);
    app.typeInto(QStringLiteral("confirmPasswordField"), kMasterPassword);
    STEP(app, "vault created",
         app.click(QStringLiteral("createVaultButton")) &&
             app.waitForItem(QStringLiteral("hostsPage")).has_value());
}

// Adds a host that logs in with the given private key, pasted into the inline new-key form, and
// checks that its tile appears.
void JourneyTest::addKeyHost(AppDriver& app, const QString& privateKey)
{
    STEP(app, "host editor",
         app.click(QStringLiteral("addHostButton")) && app.click(QStringLiteral("addHostMenuItem")) &&
             app.waitForItem(QStringLiteral("addHostSheet")).has_value());
    app.typeInto(QStringLiteral("hostNameField"), kHostName);
    app.typeInto(QStringLiteral("hostAddressField"), m_sshd.host());
    app.typeInto(QStringLiteral("usernameField"), m_sshd.userName());
    // The port field takes text, so the fixture's port number is converted.
    app.typeInto(QStringLiteral("portField"), QString::number(m_sshd.port()));
    STEP(app, "key method",
         app.click(QStringLiteral("methodCard_ssh_key")) &&
             app.waitForItem(QStringLiteral("sshKeySelector")).has_value());
    // With no key stored yet the inline form for a new one is already open; otherwise the picker offers it.
    if (!app.waitForItem(QStringLiteral("newKeyForm"), 2000)) {
        app.click(QStringLiteral("sshKeySelector"));
        app.click(QStringLiteral("pickerAddNewKey"));
    }
    STEP(app, "new key form", app.waitForItem(QStringLiteral("newKeyForm")).has_value());
    app.typeInto(QStringLiteral("keyTitleField"), kKeyName);
    app.typeInto(QStringLiteral("privateKeyInput"), privateKey);
    // A non-empty key-type badge is taken as the sign that the pasted key was read before saving.
    STEP(app, "key typed", app.waitFor([&] {
        const auto badge = app.item(QStringLiteral("keyTypeBadgeText"));
        return badge && !badge->text.isEmpty();
    }));
    STEP(app, "host saved",
         app.click(QStringLiteral("saveHostButton")) && app.waitForGone(QStringLiteral("addHostSheet")));
    STEP(app, "host listed", app.waitForText(QStringLiteral("hostTileName"), kHostName).has_value());
}

// Opens a terminal on the only host, trusts its unknown host key, and proves a typed command ran
// by its output.
void JourneyTest::connectAndRunCommand(AppDriver& app)
{
    // Tile names carry a suffix not known in advance, so the last item starting with hostTile_ is
    // taken. An empty result fails the step before any click.
    QString tile;
    for (const auto& item : app.items())
        if (item.name.startsWith(QStringLiteral("hostTile_")))
            tile = item.name;
    STEP(app, "host tapped", !tile.isEmpty() && app.click(tile));
    // A first connection to this sshd asks whether to trust its host key.
    STEP(app, "host key question", app.waitForItem(QStringLiteral("confirmTitle")).has_value());
    STEP(app, "host key trusted", app.click(QStringLiteral("confirmButton")));
    // Connecting gets 30 s rather than the usual 20 s.
    STEP(app, "connected",
         app.waitFor(
             [&] {
                 const auto status = app.item(QStringLiteral("statusText"));
                 return status && status->text == QStringLiteral("Connected");
             },
             30000));
    // Matches a shell prompt at the end of the trimmed text, such as "user@box:~$" or "root#".
    static const QRegularExpression prompt(QStringLiteral("[#$] *$"));
    STEP(app, "prompt", app.waitFor([&] { return prompt.match(app.terminalText().trimmed()).hasMatch(); }));
    // Clicking the terminal gives it keyboard focus before typing.
    app.click(QStringLiteral("terminalView"));
    // The shell expands $RANDOM, so a line of "e2e-" and digits alone can only be the command's output.
    app.type(QStringLiteral("echo e2e-$RANDOM\n"));
    // MultilineOption makes ^ and $ match each line. The echoed command line "echo e2e-$RANDOM"
    // can never match, while an output line such as "e2e-12345" does.
    static const QRegularExpression output(QStringLiteral("^e2e-\\d+$"), QRegularExpression::MultilineOption);
    STEP(app, "command output", app.waitFor([&] { return output.match(app.terminalText()).hasMatch(); }));
}

// Adds a snip from the terminal's drawer, inserts it by clicking its card, runs it with Return,
// then closes the terminal.
void JourneyTest::addAndInsertSnip(AppDriver& app)
{
    STEP(app, "snip drawer",
         app.click(QStringLiteral("snipsButton")) &&
             app.waitForItem(QStringLiteral("drawerSnipList")).has_value());
    app.click(QStringLiteral("drawerAddToggle"));
    STEP(app, "snip form", app.waitForItem(QStringLiteral("drawerAddForm")).has_value());
    app.typeInto(QStringLiteral("descriptionField"), kSnipName);
    // The shell arithmetic means "snip-42" appears only as output. The typed text "echo
    // snip-$((6*7))" never contains it.
    app.typeInto(QStringLiteral("commandField"), QStringLiteral("echo snip-$((6*7))"));
    STEP(app, "snip added", app.click(QStringLiteral("drawerAddSnipButton")));
    const auto card = app.waitForText(QStringLiteral("drawerSnipDescription"), kSnipName);
    // The card is clicked at the centre of its rectangle; the drawer closing is taken as the
    // insert having happened.
    STEP(app, "snip inserted",
         card && app.clickAt(card->rect.center()) && app.waitForGone(QStringLiteral("drawerSnipList")));
    app.click(QStringLiteral("terminalView"));
    // Inserting only places the command, and Return runs it.
    app.key(QStringLiteral("Return"));
    STEP(app, "snip ran", app.waitFor([&] {
        // An exact whole line "snip-42" is required, not a substring.
        return app.terminalText().split(QLatin1Char('\n')).contains(QStringLiteral("snip-42"));
    }));
    STEP(app, "terminal closed",
         app.click(QStringLiteral("closeButton")) &&
             app.waitForItem(QStringLiteral("hostsPage")).has_value());
}

// Taps the sync status and waits up to 30 s for its label to contain "Synced" in any case.
void JourneyTest::sync(AppDriver& app)
{
    STEP(app, "sync tapped", app.click(QStringLiteral("syncStatusTapArea")));
    STEP(app, "synced",
         app.waitFor(
             [&] {
                 const auto label = app.item(QStringLiteral("syncStatusLabel"));
                 return label && label->text.contains(QStringLiteral("Synced"), Qt::CaseInsensitive);
             },
             30000));
}

// Signs in on a fresh home. The existing cloud vault is then offered for restore, and the helper
// checks that the host, key and snip from the first installation arrived.
void JourneyTest::signInAndRestore(AppDriver& app)
{
    STEP(app, "account screen", app.waitForItem(QStringLiteral("authPage")).has_value());
    // The account screen opens in sign-up mode, so the link switches it to sign-in first.
    STEP(app, "sign-in mode", app.click(QStringLiteral("modeToggleLink")));
    app.typeInto(QStringLiteral("emailField"), kEmail);
    app.key(QStringLiteral("Return"));
    STEP(app, "password step", app.waitForItem(QStringLiteral("passwordField")).has_value());
    app.typeInto(QStringLiteral("passwordField"), kAccountPassword);
    STEP(app, "signed in",
         app.click(QStringLiteral("authMainButton")) &&
             app.waitForItem(QStringLiteral("restoreCloudVaultPage")).has_value());
    app.typeInto(QStringLiteral("masterPasswordField"), kMasterPassword);
    STEP(app, "restored",
         app.click(QStringLiteral("restoreButton")) &&
             app.waitForItem(QStringLiteral("hostsPage")).has_value());
    STEP(app, "host on second device",
         app.waitForText(QStringLiteral("hostTileName"), kHostName).has_value());
    STEP(app, "key on second device",
         app.click(QStringLiteral("railItemKeys")) &&
             app.waitForText(QStringLiteral("keyTileTitle"), kKeyName).has_value());
    STEP(app, "snip on second device",
         app.click(QStringLiteral("railItemSnips")) &&
             app.waitForText(QStringLiteral("snipDescription"), kSnipName).has_value());
}

// On the second installation, adds a host, a snip and a key and syncs them. It checks on the way
// that a duplicate address is refused.
void JourneyTest::addRecordsThenSync(AppDriver& app, const QString& privateKey)
{
    STEP(app, "hosts tab",
         app.click(QStringLiteral("railItemHosts")) && app.click(QStringLiteral("addHostButton")) &&
             app.click(QStringLiteral("addHostMenuItem")) &&
             app.waitForItem(QStringLiteral("addHostSheet")).has_value());
    app.typeInto(QStringLiteral("hostNameField"), kSecondHostName);
    app.typeInto(QStringLiteral("hostAddressField"), m_sshd.host());
    app.typeInto(QStringLiteral("usernameField"), m_sshd.userName());
    // The password method is filled with a placeholder; this host is never connected to.
    app.typeInto(QStringLiteral("hostPasswordField"), QStringLiteral("not-used"));
    // The first host has this address already: the sheet stays open and says so above itself.
    STEP(app, "same address refused",
         app.click(QStringLiteral("saveHostButton")) &&
             app.waitForText(QStringLiteral("noticeText"),
                             QStringLiteral("A host with this hostname/IP already exists")) &&
             app.item(QStringLiteral("addHostSheet")).has_value());
    // A different address text passes the duplicate check, and the same sheet is saved again.
    app.typeInto(QStringLiteral("hostAddressField"), QStringLiteral("localhost"));
    STEP(app, "second host saved",
         app.click(QStringLiteral("saveHostButton")) && app.waitForGone(QStringLiteral("addHostSheet")) &&
             app.waitForText(QStringLiteral("hostTileName"), kSecondHostName).has_value());
    STEP(app, "snip sheet",
         app.click(QStringLiteral("railItemSnips")) && app.click(QStringLiteral("addSnipFab")) &&
             app.waitForItem(QStringLiteral("addSnipSheet")).has_value());
    app.typeInto(QStringLiteral("descriptionField"), kSecondSnipName);
    app.typeInto(QStringLiteral("commandField"), QStringLiteral("uptime"));
    STEP(app, "second snip saved",
         app.click(QStringLiteral("addSnipButton")) && app.waitForGone(QStringLiteral("addSnipSheet")) &&
             app.waitForText(QStringLiteral("snipDescription"), kSecondSnipName).has_value());
    STEP(app, "key sheet",
         app.click(QStringLiteral("railItemKeys")) && app.click(QStringLiteral("addKeyButton")) &&
             app.waitForItem(QStringLiteral("addKeySheet")).has_value());
    app.typeInto(QStringLiteral("keyTitleField"), kSecondKeyName);
    app.typeInto(QStringLiteral("privateKeyInput"), privateKey);
    STEP(app, "second key saved",
         app.click(QStringLiteral("saveKeyButton")) && app.waitForGone(QStringLiteral("addKeySheet")) &&
             app.waitForText(QStringLiteral("keyTileTitle"), kSecondKeyName).has_value());
    // PART here stops this helper when sync failed, and the caller's PART stops the journey.
    PART(sync(app));
}

// Restarts on the first home. The vault already exists, so the unlock page shows instead of the
// account screen, and a sync must bring in the second installation's three records.
void JourneyTest::unlockAndSync(AppDriver& app)
{
    STEP(app, "unlock screen", app.waitForItem(QStringLiteral("unlockVaultPage")).has_value());
    app.typeInto(QStringLiteral("masterPasswordField"), kMasterPassword);
    app.key(QStringLiteral("Return"));
    STEP(app, "unlocked", app.waitForItem(QStringLiteral("hostsPage")).has_value());
    // The records from the second installation are only looked for after this sync.
    PART(sync(app));
    STEP(app, "host from second device",
         app.waitForText(QStringLiteral("hostTileName"), kSecondHostName).has_value());
    STEP(app, "snip from second device",
         app.click(QStringLiteral("railItemSnips")) &&
             app.waitForText(QStringLiteral("snipDescription"), kSecondSnipName).has_value());
    STEP(app, "key from second device",
         app.click(QStringLiteral("railItemKeys")) &&
             app.waitForText(QStringLiteral("keyTileTitle"), kSecondKeyName).has_value());
}

void JourneyTest::journey()
{
    // An ed25519 key authorized on the sshd; its private half is pasted into the first
    // installation.
    const auto key = m_sshd.generateKey(QStringLiteral("journey"), QStringLiteral("ed25519"));
    m_sshd.authorize(key.publicKey);
    const QString cloud = m_server.url().toString();

    // Each AppDriver gets its own home under m_dir and the same cloud URL.
    AppDriver first(QStringLiteral("first"), m_dir.filePath(QStringLiteral("first")), cloud, screenshotDir());
    QCOMPARE(first.start(), QString());
    PART(signUpAndCreateVault(first));
    PART(addKeyHost(first, key.privateKey));
    PART(connectAndRunCommand(first));
    PART(addAndInsertSnip(first));
    PART(sync(first));
    // The first app is stopped before the second starts. Only its process ends, and its home stays
    // for the restart below.
    first.stop();

    // Another computer: its own home, session bus and keyring.
    AppDriver second(QStringLiteral("second"), m_dir.filePath(QStringLiteral("second")), cloud,
                     screenshotDir());
    // The second app runs inside dbus-run-session with the keyring helper from
    // ORVELLE_WITH_KEYRING. That gives it a session bus and keyring separate from the first.
    QCOMPARE(second.start({QStringLiteral("dbus-run-session"), QStringLiteral("--"),
                           TestSupport::environmentPath("ORVELLE_WITH_KEYRING")}),
             QString());
    PART(signInAndRestore(second));
    // A second key, of type ecdsa, is added as a new record on the second device.
    const auto secondKey = m_sshd.generateKey(QStringLiteral("second"), QStringLiteral("ecdsa"));
    PART(addRecordsThenSync(second, secondKey.privateKey));
    second.stop();

    // Back on the first computer: the vault opens with the master password and the bubble brings in
    // what the second one added.
    QCOMPARE(first.start(), QString());
    PART(unlockAndSync(first));
    first.stop();
}

// The test process itself needs no GUI; the app runs as a separate process.
QTEST_GUILESS_MAIN(JourneyTest)
#include "tst_journey.moc"
