// The host editor driven through its controller against the real vault service on a temporary
// documents directory: its checks, the records it stores, the inline and picked keys, deleting, the
// trusted host key and key files. Sheets and dialogs are answered through their models.

#include "HostRecords.h"
#include "app/ScreensFixture.h"
#include "app/Theme.h"
#include "hosts/AddHostSheet.h"
#include "support/JsonCompare.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace HostsTest;
using namespace std::chrono_literals;
using TestSupport::awaitTask;

namespace {

constexpr qint64 now = TestSupport::ScreensFixture::now;
const QString rsaPem =
    QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\n-----END RSA PRIVATE KEY-----");

} // namespace

// An open host editor: the sheet in the sheets model and its controller.
struct Editor
{
    QCoro::Task<QVariant> closed;
    std::unique_ptr<AddHostSheet> sheet;
    AddHostSheet* operator->() const { return sheet.get(); }
};

class HostsEditorTest : public QObject
{
    Q_OBJECT

    TestSupport::ScreensFixture m_fixture;

    static QString storeKey(const char* title)
    {
        return awaitTask(
            vault().addSshKey(Json{{"title", title}, {"keyType", "Ed25519"}, {"privateKey", "secret text"}}));
    }
    static Json vaultHost(const char* id)
    {
        for (const Json& h : vault().getHosts()) {
            if (h.value("id", std::string()) == id)
                return h;
        }
        return Json();
    }
    static Json knownHostEntry(const char* algorithm, const char* fingerprint)
    {
        return Json{{"algorithm", algorithm}, {"key", "AAAA"}, {"fingerprint", fingerprint}, {"addedAt", 1}};
    }
    static QColor noticeColor() { return Notices::instance().last().color; }

    static Editor openEditor(const Json& edited = Json())
    {
        QVariantMap args;
        if (!edited.is_null())
            args.insert(QStringLiteral("host"), JsonUtil::toVariant(edited));
        Editor editor{Sheets::instance().open(AddHostSheet::pageUrl(), args),
                      std::make_unique<AddHostSheet>()};
        editor->initState();
        return editor;
    }

    static void fill(AddHostSheet& sheet, const QVariantMap& form)
    {
        for (auto it = form.begin(); it != form.end(); ++it)
            QVERIFY2(sheet.setProperty(it.key().toUtf8().constData(), it.value()), qPrintable(it.key()));
    }

    // A form that passes every check (password method).
    static QVariantMap validForm(const QString& hostname = QStringLiteral("10.0.0.9"))
    {
        return {{QStringLiteral("name"), QStringLiteral("Web")},
                {QStringLiteral("hostname"), hostname},
                {QStringLiteral("username"), QStringLiteral("root")},
                {QStringLiteral("password"), QStringLiteral("pw")}};
    }

private Q_SLOTS:
    void init() { m_fixture.init(); }
    void cleanup() { m_fixture.cleanup(); }

    // --- checks ---

    void saveChecksRunInOrder_data()
    {
        QTest::addColumn<QVariantMap>("form");
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<QString>("message");
        const auto form = [](const char* name, const char* hostname, const char* username,
                             const char* password) {
            return QVariantMap{
                {"name", name}, {"hostname", hostname}, {"username", username}, {"password", password}};
        };
        const auto with = [](QVariantMap base, const QVariantMap& more) {
            base.insert(more);
            return base;
        };
        const QVariantMap ok = form("Web", "10.0.0.9", "root", "");
        QTest::newRow("nothing typed") << QVariantMap() << false << "Please enter a host name";
        QTest::newRow("blank name") << form("  ", "", "", "") << false << "Please enter a host name";
        QTest::newRow("blank hostname")
            << form("Web", " \t", "", "") << false << "Please enter hostname or IP address";
        QTest::newRow("blank username")
            << form("Web", "10.0.0.9", "  ", "") << false << "Please enter a username";
        QTest::newRow("address in other case, before password")
            << form("Web", " DB1 ", "root", "") << false << "A host with this hostname/IP already exists";
        QTest::newRow("address taken with other port and user")
            << with(form("Web", "db1", "admin", "pw"), {{"port", "2200"}}) << false
            << "A host with this hostname/IP already exists";
        QTest::newRow("no password") << ok << false << "Please enter a password";
        QTest::newRow("inline key without title") << with(ok, {{"authMethod", "ssh_key"}, {"keyTitle", "  "}})
                                                  << false << "Please enter a title for the SSH key";
        QTest::newRow("inline key without text")
            << with(ok, {{"authMethod", "ssh_key"}, {"privateKey", " \n "}}) << false
            << "Please enter the private key";
        QTest::newRow("inline key without passphrase")
            << with(ok, {{"authMethod", "ssh_key_passphrase"}, {"privateKey", "key"}, {"passphrase", ""}})
            << false << "Please enter the passphrase";
        QTest::newRow("stored keys, none chosen")
            << with(ok, {{"authMethod", "ssh_key"}}) << true << "Please select an SSH key or add a new one";
    }

    void saveChecksRunInOrder()
    {
        QFETCH(QVariantMap, form);
        QFETCH(bool, keyStored);
        QFETCH(QString, message);
        store(host("1", "Db", "db1"));
        if (keyStored)
            storeKey("Stored");
        const size_t keys = vault().getSshKeys().size();
        Editor editor = openEditor();
        if (keyStored) { // add mode with stored keys: the selector starts empty
            QVERIFY(!editor->addNewKeyMode());
            QCOMPARE(editor->selectedKeyTitle(), QStringLiteral("Unknown"));
            QCOMPARE(editor->selectedKeyType(), QStringLiteral("Unknown"));
        }
        fill(*editor.sheet, form);
        awaitTask(editor->_saveHost());
        QCOMPARE(noticeText(), message);
        QCOMPARE(noticeColor(), Palette::red);
        QCOMPARE(vault().getHosts().size(), size_t(1));
        QCOMPARE(vault().getSshKeys().size(), keys);
        QCOMPARE(Sheets::instance().count(), 1); // the sheet stays with everything typed
        QVERIFY(!editor->saving());
    }

    void editedHostKeepsItsOwnAddress()
    {
        store(host("1", "Db", "db1"));
        store(host("2", "Web", "web"));
        Editor same = openEditor(vaultHost("1"));
        same->setHostname(QStringLiteral("DB1"));
        awaitTask(same->_saveHost());
        QCOMPARE(noticeText(), QStringLiteral("Host updated successfully!"));
        QCOMPARE_JSON(vaultHost("1").at("hostname"), "DB1");

        Editor other = openEditor(vaultHost("2"));
        other->setHostname(QStringLiteral("Db1"));
        awaitTask(other->_saveHost());
        QCOMPARE(noticeText(), QStringLiteral("A host with this hostname/IP already exists"));
        QCOMPARE_JSON(vaultHost("2").at("hostname"), "web");
    }

    // A jump host whose way in comes back to the edited host is refused; a chain that does not is fine.
    void jumpHostLoopIsRefused_data()
    {
        QTest::addColumn<QString>("edited"); // "" adds a new host
        QTest::addColumn<QString>("jumpHost");
        QTest::addColumn<QString>("message");
        // 1 goes through 2; 3 through 4 and 4 through 3 (a circle written elsewhere); 5 is direct.
        QTest::newRow("back through the edited host") << "2"
                                                      << "1"
                                                      << "This would connect through itself";
        QTest::newRow("a longer way back") << "5"
                                           << "1"
                                           << "Host updated successfully!";
        QTest::newRow("into a circle") << ""
                                       << "3"
                                       << "This would connect through itself";
        QTest::newRow("a chain") << ""
                                 << "1"
                                 << "Host added successfully!";
    }

    void jumpHostLoopIsRefused()
    {
        QFETCH(QString, edited);
        QFETCH(QString, jumpHost);
        QFETCH(QString, message);
        Json one = host("1", "One", "one");
        one["jumpHostId"] = "2";
        Json three = host("3", "Three", "three");
        three["jumpHostId"] = "4";
        Json four = host("4", "Four", "four");
        four["jumpHostId"] = "3";
        for (const Json& record : {one, host("2", "Two", "two"), three, four, host("5", "Five", "five")})
            store(record);
        Editor editor = openEditor(edited.isEmpty() ? Json() : vaultHost(edited.toUtf8().constData()));
        if (edited.isEmpty())
            fill(*editor.sheet, validForm());
        editor->setJumpHostId(jumpHost);
        awaitTask(editor->_saveHost());
        QCOMPARE(noticeText(), message);
    }

    // The per-host agent forwarding and jump host: loaded, offered, saved; written only when used, so a
    // host without them is stored as before.
    void agentForwardingAndJumpHostFields()
    {
        store(host("1", "Bastion", "bastion"));
        Json target = host("2", "Inner", "inner");
        target["authMethod"] = "ssh_agent";
        target.erase("password");
        target["agentForwarding"] = true;
        target["jumpHostId"] = "1";
        target["createdAt"] = 5;
        store(target);

        Editor editor = openEditor(vaultHost("2"));
        QCOMPARE(editor->authMethod(), QStringLiteral("ssh_agent"));
        QVERIFY(editor->agentForwarding());
        QCOMPARE(editor->jumpHostId(), QStringLiteral("1"));
        QCOMPARE(editor->jumpHostName(), QStringLiteral("Bastion"));
        // The drop-down offers no jump host and every other host, never the edited one.
        QStringList offered;
        for (const QVariant& option : editor->jumpHostOptions())
            offered << option.toMap().value(QStringLiteral("id")).toString();
        QCOMPARE(offered, QStringList({"", "1"}));
        QVERIFY(editor->agentForwardingWarning().contains(QLatin1String("administrator")));
        awaitTask(editor->_saveHost());
        QCOMPARE(noticeText(), QStringLiteral("Host updated successfully!"));
        QCOMPARE_JSON(vaultHost("2"), (Json{{"id", "2"},
                                            {"name", "Inner"},
                                            {"hostname", "inner"},
                                            {"port", 22},
                                            {"username", "root"},
                                            {"label", "All"},
                                            {"authMethod", "ssh_agent"},
                                            {"createdAt", 5},
                                            {"updatedAt", now},
                                            {"agentForwarding", true},
                                            {"jumpHostId", "1"}}));

        // Switched off and cleared, they leave the record.
        Editor again = openEditor(vaultHost("2"));
        again->setAgentForwarding(false);
        again->setJumpHostId(QString());
        awaitTask(again->_saveHost());
        QVERIFY(!vaultHost("2").contains("agentForwarding"));
        QVERIFY(!vaultHost("2").contains("jumpHostId"));

        // A host that never had them is saved without them; the agent method card is offered.
        Editor old = openEditor(vaultHost("1"));
        QVERIFY(!old->agentForwarding());
        QVERIFY(old->jumpHostId().isEmpty());
        awaitTask(old->_saveHost());
        QVERIFY(!vaultHost("1").contains("agentForwarding"));
        QVERIFY(!vaultHost("1").contains("jumpHostId"));
        QStringList methods;
        for (const QVariant& method : AddHostSheet::methods())
            methods << method.toMap().value(QStringLiteral("value")).toString();
        QCOMPARE(methods, QStringList({"password", "ssh_key", "ssh_key_passphrase", "ssh_agent"}));
    }

    // --- what is stored ---

    void portIsStoredAsAnInteger_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<qint64>("port");
        QTest::newRow("letters") << "abc" << qint64(22);
        QTest::newRow("trailing garbage") << "22x" << qint64(22);
        QTest::newRow("empty") << "" << qint64(22);
        QTest::newRow("number") << "2222" << qint64(2222);
        QTest::newRow("hexadecimal") << "0x16" << qint64(22);
        QTest::newRow("negative") << "-5" << qint64(-5);
        QTest::newRow("above 65535") << "70000" << qint64(70000);
        QTest::newRow("blanks around") << " 22 " << qint64(22);
        QTest::newRow("plus sign") << "+2200" << qint64(2200);
        QTest::newRow("negative hexadecimal") << "-0x10" << qint64(-16);
        QTest::newRow("sign alone") << "-" << qint64(22);
        QTest::newRow("blank inside") << "22 00" << qint64(22);
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << qint64(22);
    }

    void portIsStoredAsAnInteger()
    {
        QFETCH(QString, field);
        QFETCH(qint64, port);
        QCOMPARE(AddHostSheet::parsePort(field), port);
        Editor editor = openEditor();
        QCOMPARE(editor->port(), QStringLiteral("22"));
        fill(*editor.sheet, validForm());
        editor->setPort(field);
        awaitTask(editor->_saveHost());
        const Json& stored = vault().getHosts().at(0).at("port");
        QVERIFY(stored.is_number_integer());
        QCOMPARE(stored.get<qint64>(), port);
    }

    // The record of a new host, its fields in order: trimmed texts, the password as typed (three blanks
    // pass), the label typed into the new-label field without pressing "Add".
    void addedHostRecord()
    {
        Editor editor = openEditor();
        QCOMPARE(editor->labels(), QStringList{"All"});
        editor->setName(QStringLiteral(" Web "));
        editor->setHostname(QStringLiteral(" 10.0.0.5 "));
        editor->setUsername(QStringLiteral(" root "));
        editor->setPort(QStringLiteral(" 2222 "));
        editor->setPassword(QStringLiteral("   "));
        editor->chooseLabel(AddHostSheet::addNewLabelMarker);
        QVERIFY(editor->newLabelFieldShown());
        editor->setNewLabelName(QStringLiteral(" Lab "));
        awaitTask(editor->_saveHost());

        QCOMPARE(vault().getHosts().size(), size_t(1));
        QCOMPARE_JSON(vault().getHosts().at(0), (Json{{"id", "1700000000000"},
                                                      {"name", "Web"},
                                                      {"hostname", "10.0.0.5"},
                                                      {"port", 2222},
                                                      {"username", "root"},
                                                      {"label", "Lab"},
                                                      {"authMethod", "password"},
                                                      {"createdAt", now},
                                                      {"updatedAt", now},
                                                      {"password", "   "}}));
        QCOMPARE(awaitTask(std::move(editor.closed)), QVariant(true));
        QCOMPARE(noticeText(), QStringLiteral("Host added successfully!"));
        QCOMPARE(noticeColor(), Palette::green);
    }

    void labelChoice_data()
    {
        QTest::addColumn<QStringList>("steps"); // "choose:<value>", "type:<text>", "add"
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("nothing chosen") << QStringList() << "All" << QStringList{"All", "Prod"};
        QTest::newRow("a stored label") << QStringList{"choose:Prod"} << "Prod" << QStringList{"All", "Prod"};
        QTest::newRow("new label left blank")
            << QStringList{"choose:add_new", "type:  "} << "All" << QStringList{"All", "Prod"};
        QTest::newRow("blank new label added")
            << QStringList{"choose:add_new", "type: ", "add"} << "All" << QStringList{"All", "Prod"};
        QTest::newRow("new label added") << QStringList{"choose:add_new", "type: Lab ", "add"} << "Lab"
                                         << QStringList{"All", "Prod", "Lab"};
        QTest::newRow("added, then another chosen")
            << QStringList{"choose:add_new", "type:Lab", "add", "choose:Prod"} << "Prod"
            << QStringList{"All", "Prod", "Lab"};
        QTest::newRow("typed, then another chosen")
            << QStringList{"choose:add_new", "type:Lab", "choose:Prod"} << "Prod"
            << QStringList{"All", "Prod"};
    }

    void labelChoice()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, stored);
        QFETCH(QStringList, labels);
        store(host("1", "Db", "db1", "Prod"));
        Editor editor = openEditor();
        for (const QString& step : steps) {
            if (step.startsWith(QLatin1String("choose:")))
                editor->chooseLabel(step.mid(7));
            else if (step.startsWith(QLatin1String("type:")))
                editor->setNewLabelName(step.mid(5));
            else
                editor->addNewLabel();
        }
        QCOMPARE(editor->labels(), labels);
        fill(*editor.sheet, validForm());
        awaitTask(editor->_saveHost());
        QCOMPARE(QString::fromStdString(vault().getHosts().at(1).at("label")), stored);
    }

    // Editing keeps id and createdAt, rebuilds the fields it shows: a method change drops the old
    // credential; fields this editor does not know stay (after the others); the host keeps its place.
    void editedHostRecordAndMethodChange()
    {
        const QString keyId = storeKey("Deploy");
        store(Json{{"id", "h1"},
                   {"name", "Old"},
                   {"hostname", "old.example"},
                   {"port", 2200},
                   {"username", "u"},
                   {"label", "Prod"},
                   {"authMethod", "password"},
                   {"createdAt", 5},
                   {"updatedAt", 6},
                   {"password", "pw"},
                   {"color", "red"}});
        store(host("h2", "Other", "other"));

        Editor editor = openEditor(vaultHost("h1"));
        QVERIFY(editor->editMode());
        QCOMPARE(editor->name(), QStringLiteral("Old"));
        QCOMPARE(editor->port(), QStringLiteral("2200"));
        QCOMPARE(editor->selectedLabel(), QStringLiteral("Prod"));
        QCOMPARE(editor->password(), QStringLiteral("pw"));
        editor->setAuthMethod(QStringLiteral("ssh_key"));
        QVERIFY(editor->addNewKeyMode());                   // no key yet, though one is stored
        QCOMPARE(editor->password(), QStringLiteral("pw")); // nothing typed is cleared
        editor->chooseKey(keyId);
        QCOMPARE(editor->selectedKeyTitle(), QStringLiteral("Deploy"));
        QCOMPARE(editor->selectedKeyType(), QStringLiteral("Ed25519"));
        awaitTask(editor->_saveHost());
        QCOMPARE(noticeText(), QStringLiteral("Host updated successfully!"));
        QCOMPARE(idsOf(vault().getHosts()), (QStringList{"h1", "h2"}));
        QCOMPARE_JSON(vault().getHosts().at(0), (Json{{"id", "h1"},
                                                      {"name", "Old"},
                                                      {"hostname", "old.example"},
                                                      {"port", 2200},
                                                      {"username", "u"},
                                                      {"label", "Prod"},
                                                      {"authMethod", "ssh_key"},
                                                      {"createdAt", 5},
                                                      {"updatedAt", now},
                                                      {"sshKeyId", keyId.toStdString()},
                                                      {"color", "red"}}));

        // Back to a password: the key id goes, the key record stays.
        Editor again = openEditor(vaultHost("h1"));
        QVERIFY(!again->addNewKeyMode());
        QCOMPARE(again->selectedKeyIdText(), keyId);
        again->setAuthMethod(QStringLiteral("password"));
        again->setPassword(QStringLiteral("new"));
        awaitTask(again->_saveHost());
        const Json edited = vaultHost("h1");
        QVERIFY(!edited.contains("sshKeyId"));
        QCOMPARE_JSON(edited.at("password"), "new");
        QCOMPARE(vault().getSshKeys().size(), size_t(1));
    }

    // The inline key is stored first, with its fields in order, and the host names it.
    void inlineKeyIsStoredBeforeTheHost()
    {
        Editor editor = openEditor();
        QVERIFY(editor->addNewKeyMode()); // no stored keys
        QCOMPARE(editor->keyTitle(), QStringLiteral("My First Key"));
        fill(*editor.sheet, validForm());
        editor->setAuthMethod(QStringLiteral("ssh_key_passphrase"));
        editor->setPrivateKey(QStringLiteral("\n") + rsaPem + QStringLiteral("\n\n"));
        QCOMPARE(editor->detectedKeyType(), QStringLiteral("RSA"));
        editor->setPassphrase(QStringLiteral(" pass "));
        awaitTask(editor->_saveHost());

        QCOMPARE(vault().getSshKeys().size(), size_t(1));
        const Json key = vault().getSshKeys().at(0);
        const std::string keyId = key.at("id");
        QCOMPARE_JSON(key, (Json{{"title", "My First Key"},
                                 {"keyType", "RSA"},
                                 {"privateKey", rsaPem.toStdString()},
                                 {"createdAt", now},
                                 {"updatedAt", now},
                                 {"passphrase", " pass "},
                                 {"id", keyId}}));
        QCOMPARE_JSON(vault().getHosts().at(0).at("sshKeyId"), keyId);
        QVERIFY(!vault().getHosts().at(0).contains("password"));
        QCOMPARE(noticeText(), QStringLiteral("Host added successfully!"));
    }

    void inlineKeyWithoutPassphraseMethodStoresNone()
    {
        Editor editor = openEditor();
        fill(*editor.sheet, validForm());
        editor->setAuthMethod(QStringLiteral("ssh_key"));
        editor->setKeyTitle(QStringLiteral(" Laptop "));
        editor->setPrivateKey(QStringLiteral("not a key"));
        editor->setPassphrase(QStringLiteral("typed anyway"));
        awaitTask(editor->_saveHost());
        const Json key = vault().getSshKeys().at(0);
        QVERIFY(!key.contains("passphrase"));
        QCOMPARE_JSON(key.at("title"), "Laptop");
        QCOMPARE_JSON(key.at("keyType"), "Not Supported");
    }

    // The host store fails after the key went in: the key stays, the sheet stays open, and trying again
    // does not store the same key a second time.
    void failedHostStoreKeepsTheKeyOnce()
    {
        store(host("h1", "Old", "old"));
        Editor editor = openEditor(vaultHost("h1"));
        awaitTask(vault().deleteHost(QStringLiteral("h1"))); // gone before the save
        editor->setAuthMethod(QStringLiteral("ssh_key"));
        editor->setPrivateKey(rsaPem);
        for (int attempt = 0; attempt < 2; ++attempt) {
            awaitTask(editor->_saveHost());
            QCOMPARE(noticeText(), QStringLiteral("Failed to save host: Exception: Host not found"));
            QCOMPARE(vault().getSshKeys().size(), size_t(1));
            QCOMPARE(Sheets::instance().count(), 1);
            QVERIFY(!editor->saving());
        }
        // A changed key is a new key.
        editor->setKeyTitle(QStringLiteral("Other"));
        awaitTask(editor->_saveHost());
        QCOMPARE(vault().getSshKeys().size(), size_t(2));
    }

    void inlineKeyStoreFailureEndsTheSave()
    {
        Editor editor = openEditor();
        fill(*editor.sheet, validForm());
        editor->setAuthMethod(QStringLiteral("ssh_key"));
        editor->setPrivateKey(rsaPem);
        vault().lockVault();
        awaitTask(editor->_saveHost());
        QCOMPARE(noticeText(), QStringLiteral("Failed to save key: Exception: Vault is locked"));
        QCOMPARE(Sheets::instance().count(), 1);
        QVERIFY(!editor->saving());
    }

    void danglingKeyIdIsKept()
    {
        store(Json{{"id", "h1"},
                   {"name", "Box"},
                   {"hostname", "box"},
                   {"port", 22},
                   {"username", "u"},
                   {"label", "All"},
                   {"authMethod", "ssh_key"},
                   {"createdAt", 1},
                   {"updatedAt", 1},
                   {"sshKeyId", "gone"}});
        storeKey("Another");
        Editor editor = openEditor(vaultHost("h1"));
        QVERIFY(!editor->addNewKeyMode());
        QCOMPARE(editor->selectedKeyTitle(), QStringLiteral("Unknown"));
        QCOMPARE(editor->selectedKeyType(), QStringLiteral("Unknown"));
        awaitTask(editor->_saveHost());
        QCOMPARE(noticeText(), QStringLiteral("Host updated successfully!"));
        QCOMPARE_JSON(vaultHost("h1").at("sshKeyId"), "gone");
    }

    void keyPickerChoosesAKeyOrTheNewKeyForm()
    {
        const QString first = storeKey("First");
        awaitTask(vault().addSshKey(
            Json{{"title", "Second"}, {"keyType", "RSA"}, {"privateKey", "secret"}, {"id", "k2"}}));
        Editor editor = openEditor();

        auto pick = editor->_showSshKeyPicker();
        QCOMPARE(Sheets::instance().count(), 2);
        QCOMPARE(Sheets::instance().topPage(), AddHostSheet::keyPickerUrl());
        const QVariantMap args = Sheets::instance().topArgs();
        QCOMPARE(args.value(QStringLiteral("addNewKeyMode")).toBool(), false);
        const QVariantList keys = args.value(QStringLiteral("keys")).toList();
        QCOMPARE(keys.size(), 2);
        // Only what the picker shows: no key text or passphrase reaches the view.
        QCOMPARE(keys.at(1).toMap(), (QVariantMap{{"id", "k2"}, {"title", "Second"}, {"keyType", "RSA"}}));
        Sheets::instance().close(QVariantMap{{"keyId", "k2"}});
        awaitTask(std::move(pick));
        QVERIFY(!editor->addNewKeyMode());
        QCOMPARE(editor->selectedKeyIdText(), QStringLiteral("k2"));
        QCOMPARE(editor->selectedKeyTitle(), QStringLiteral("Second"));

        auto dismissed = editor->_showSshKeyPicker();
        QCOMPARE(Sheets::instance().topArgs().value(QStringLiteral("selectedKeyId")).toString(),
                 QStringLiteral("k2"));
        Sheets::instance().close();
        awaitTask(std::move(dismissed));
        QCOMPARE(editor->selectedKeyIdText(), QStringLiteral("k2"));

        auto addNew = editor->_showSshKeyPicker();
        Sheets::instance().close(QVariantMap{{"addNew", true}});
        awaitTask(std::move(addNew));
        QVERIFY(editor->addNewKeyMode());
        QVERIFY(!editor->selectedKeyId());
        Q_UNUSED(first);

        // The selector's pause: when the editor is gone meanwhile, no picker opens.
        EditorSheet::setPausesForTesting(20ms, 0ms);
        auto late = editor->_openKeyPicker();
        Sheets::instance().close();
        awaitTask(std::move(late));
        QCOMPARE(Sheets::instance().count(), 0);
    }

    // A second press while a save runs stores nothing more.
    void secondPressDoesNotSaveTwice()
    {
        Editor editor = openEditor();
        fill(*editor.sheet, validForm());
        editor->setAuthMethod(QStringLiteral("ssh_key"));
        editor->setPrivateKey(rsaPem);
        auto first = editor->_saveHost();
        QVERIFY(editor->saving());
        auto second = editor->_saveHost();
        awaitTask(std::move(second));
        awaitTask(std::move(first));
        QCOMPARE(vault().getHosts().size(), size_t(1));
        QCOMPARE(vault().getSshKeys().size(), size_t(1));
    }

    // Dismissed while the save pauses: the host is still stored, without a message or a result.
    void dismissedWhileSaving()
    {
        Editor editor = openEditor();
        fill(*editor.sheet, validForm());
        auto saving = editor->_saveHost();
        Sheets::instance().close();
        awaitTask(std::move(saving));
        QVERIFY(!awaitTask(std::move(editor.closed)).isValid());
        QCOMPARE(vault().getHosts().size(), size_t(1));
        QVERIFY(noticeText().isEmpty());
    }

    void deleteFromTheEditor()
    {
        store(host("h1", "Web", "web"));
        const Json trusted = knownHostEntry("ssh-ed25519", "SHA256:webKey");
        awaitTask(vault().addKnownHost(QStringLiteral("web:22"), trusted));
        Editor editor = openEditor(vaultHost("h1"));

        auto cancelled = editor->_deleteHost();
        QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Delete Host?"));
        QCOMPARE(Dialogs::instance().confirmOptions().lines.constFirst().text,
                 QStringLiteral("Are you sure you want to delete \"Web\"? This action cannot be undone."));
        Dialogs::instance().answer(false);
        awaitTask(std::move(cancelled));
        QCOMPARE(vault().getHosts().size(), size_t(1));
        QCOMPARE(Sheets::instance().count(), 1);

        vault().lockVault(); // fails first
        auto failing = editor->_deleteHost();
        Dialogs::instance().answer(true);
        awaitTask(std::move(failing));
        QCOMPARE(noticeText(), QStringLiteral("Failed to delete host: Exception: Vault is locked"));
        QCOMPARE(Sheets::instance().count(), 1);

        QVERIFY(awaitTask(vault().unlockVault(QStringLiteral("Orvelle#2024"))));
        auto confirmed = editor->_deleteHost();
        Dialogs::instance().answer(true);
        awaitTask(std::move(confirmed));
        QVERIFY(vault().getHosts().empty());
        QCOMPARE_JSON(vault().document()->at("deletedIds").at("hosts"), Json::array({"h1"}));
        QCOMPARE(awaitTask(std::move(editor.closed)), QVariant(true));
        QCOMPARE(noticeText(), QStringLiteral("Host deleted successfully"));
        QCOMPARE(noticeColor(), Palette::green);
        // The address's trusted key stays: another host may use the same address.
        QCOMPARE_JSON(*vault().getKnownHost(QStringLiteral("web:22")), trusted);
    }

    // The editor shows the key trusted for the address in the form, and Forget removes it after asking.
    void trustedHostKeyShownAndForgotten()
    {
        Json edited = host("h1", "Web", "Web.Example");
        edited["port"] = 2222;
        store(edited);
        const Json onAltPort = knownHostEntry("ssh-ed25519", "SHA256:altPortKey");
        const Json onPort22 = knownHostEntry("ecdsa-sha2-nistp256", "SHA256:port22Key");
        awaitTask(vault().addKnownHost(QStringLiteral("web.example:2222"), onAltPort));
        awaitTask(vault().addKnownHost(QStringLiteral("web.example:22"), onPort22));

        Editor editor = openEditor(vaultHost("h1"));
        auto shows = [&](const char* algorithm, const char* fingerprint) {
            return editor->hasTrustedKey() && editor->trustedKeyAlgorithm() == QLatin1String(algorithm) &&
                   editor->trustedKeyFingerprint() == QLatin1String(fingerprint);
        };
        QVERIFY(shows("ssh-ed25519", "SHA256:altPortKey"));
        // It follows the address as typed: the port, the host name in any case, and nothing for an unknown
        // one.
        editor->setPort(QStringLiteral("22"));
        QVERIFY(shows("ecdsa-sha2-nistp256", "SHA256:port22Key"));
        editor->setHostname(QStringLiteral("  WEB.example "));
        QVERIFY(shows("ecdsa-sha2-nistp256", "SHA256:port22Key"));
        editor->setHostname(QStringLiteral("other.example"));
        QVERIFY(!editor->hasTrustedKey());
        QVERIFY(editor->trustedKeyFingerprint().isEmpty());
        editor->setHostname(QStringLiteral("web.example"));
        editor->setPort(QStringLiteral("2222"));

        // Answered no: the key stays.
        auto cancelled = editor->_forgetHostKey();
        QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Forget Host Key?"));
        QCOMPARE(Dialogs::instance().confirmText(), QStringLiteral("Forget"));
        QStringList lines;
        for (const auto& line : Dialogs::instance().confirmOptions().lines)
            lines << line.text;
        QVERIFY2(lines.join('\n').contains(QLatin1String("web.example:2222")), qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(QStringLiteral("ssh-ed25519 SHA256:altPortKey")));
        Dialogs::instance().answer(false);
        awaitTask(std::move(cancelled));
        QVERIFY(shows("ssh-ed25519", "SHA256:altPortKey"));
        QVERIFY(vault().getKnownHost(QStringLiteral("web.example:2222")));

        // Answered yes: only that address's key goes, and the vault file no longer has it.
        auto confirmed = editor->_forgetHostKey();
        Dialogs::instance().answer(true);
        awaitTask(std::move(confirmed));
        QVERIFY(!editor->hasTrustedKey());
        QCOMPARE(noticeText(), QStringLiteral("Host key forgotten"));
        QCOMPARE(noticeColor(), Palette::green);
        QCOMPARE(Sheets::instance().count(), 1); // the editor stays open
        vault().lockVault();
        QVERIFY(awaitTask(vault().unlockVault(QStringLiteral("Orvelle#2024"))));
        QVERIFY(!vault().getKnownHost(QStringLiteral("web.example:2222")));
        QCOMPARE_JSON(*vault().getKnownHost(QStringLiteral("web.example:22")), onPort22);

        // A failed removal says so.
        editor->setPort(QStringLiteral("22"));
        auto failing = editor->_forgetHostKey();
        vault().lockVault();
        Dialogs::instance().answer(true);
        awaitTask(std::move(failing));
        QCOMPARE(noticeText(), QStringLiteral("Failed to forget host key: Exception: Vault is locked"));
    }

    // File import: the text unchanged, its type, and the title from the file name while the title is
    // still the default or empty.
    void keyFileImportTitleRules()
    {
        QTemporaryDir dir;
        const QString pub = dir.filePath(QStringLiteral("id_ed25519.pub"));
        const QString pem = dir.filePath(QStringLiteral("server.KEY"));
        const QByteArray pubText = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHk user@box\n";
        for (const auto& [file, bytes] : {std::pair{pub, pubText}, std::pair{pem, rsaPem.toUtf8()}}) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }

        Editor editor = openEditor();
        awaitTask(editor->_importKeyFile(pub));
        QCOMPARE(editor->privateKey(), QString::fromUtf8(pubText));
        QCOMPARE(editor->keyTitle(), QStringLiteral("id_ed25519"));
        QCOMPARE(editor->detectedKeyType(), QStringLiteral("Not Supported"));

        editor->setKeyTitle(QString());
        awaitTask(editor->_importKeyFile(pem));
        QCOMPARE(editor->keyTitle(), QStringLiteral("server.KEY"));
        QCOMPARE(editor->detectedKeyType(), QStringLiteral("RSA"));

        editor->setKeyTitle(QStringLiteral("Typed"));
        awaitTask(editor->_importKeyFile(pub));
        QCOMPARE(editor->keyTitle(), QStringLiteral("Typed"));
        QCOMPARE(editor->privateKey(), QString::fromUtf8(pubText));

        // A failure leaves the form as it was.
        awaitTask(editor->_importKeyFile(dir.filePath(QStringLiteral("missing.pem"))));
        QVERIFY(noticeText().startsWith(
            QStringLiteral("Failed to read key file: Exception: Cannot open missing.pem")));
        QCOMPARE(noticeColor(), Palette::red);
        QCOMPARE(editor->keyTitle(), QStringLiteral("Typed"));
        QCOMPARE(editor->privateKey(), QString::fromUtf8(pubText));

        // Not Supported does not block saving.
        fill(*editor.sheet, validForm());
        editor->setAuthMethod(QStringLiteral("ssh_key"));
        awaitTask(editor->_saveHost());
        QCOMPARE(noticeText(), QStringLiteral("Host added successfully!"));
    }
};

QTEST_MAIN(HostsEditorTest)
#include "tst_hosts_editor.moc"
