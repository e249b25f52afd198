/*
 * Backs the host editor sheet: it fills form fields from an existing host record (or leaves
 * defaults for a new host), offers the lists the view picks from, checks the input, and writes the
 * record through the vault. initState runs first; it takes the record from setHost or the sheet's
 * "host" argument and loads the stored keys and labels before the form, so the edited host's key
 * choice overrides the default key mode. Saving validates, copies the form, pauses, and stores an
 * inline key before the host. m_saving is shared by save and delete so only one of them stores at
 * a time, and m_storedInlineKey lets a retried save reuse a key already stored.
 */
#include "AddHostSheet.h"

#include "app/Dialogs.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Sheets.h"
#include "core/Clock.h"
#include "core/SetIfChanged.h"
#include "services/VaultService.h"
#include "terminal/HostKeyCheck.h"
#include "terminal/SshSession.h"
#include "terminal/VaultSshStores.h"

#include <QCoroTimer>
#include <QPointer>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

// The "authMethod" values written to host records and offered by methods(); a record's value is
// compared against these as stored.
const QString methodPassword = QStringLiteral("password");
const QString methodKey = QStringLiteral("ssh_key");
const QString methodKeyPassphrase = QStringLiteral("ssh_key_passphrase");
const QString methodAgent = QStringLiteral("ssh_agent");

// Both key methods share one path: a stored key picked by id, or a new key stored inline before
// the host.
bool isKeyMethod(const QString& method)
{
    return method == methodKey || method == methodKeyPassphrase;
}

using JsonUtil::textOf;

// True only when the field is present and is a JSON string, so a missing, null or non-string value
// never counts as set.
bool hasString(const Json& record, const char* key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_string();
}

// Checks each character before toLongLong sees it, so only ASCII 0-9 pass, plus a-f and A-F in
// base 16; any other character sends parsePort to its fallback.
bool isAsciiDigit(QChar c, int base)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return true;
    return base == 16 && ((u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'));
}

} // namespace

QUrl AddHostSheet::pageUrl()
{
    return Navigator::pageUrl(QStringLiteral("hosts/AddHostSheet.qml"));
}

QUrl AddHostSheet::keyPickerUrl()
{
    return Navigator::pageUrl(QStringLiteral("hosts/SshKeyPicker.qml"));
}

// One plain line with the host's name in quotes, shown with the destructive style.
ConfirmOptions AddHostSheet::deleteDialog(const QString& hostName)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Delete Host?");
    options.lines = {{QStringLiteral("Are you sure you want to delete \"%1\"? This action cannot be undone.")
                          .arg(hostName),
                      false,
                      {}}};
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Delete");
    options.destructive = true;
    return options;
}

// The middle line holds the algorithm and fingerprint, and it is the only one whose flag is set.
ConfirmOptions AddHostSheet::forgetKeyDialog(const QString& address, const QString& algorithm,
                                             const QString& fingerprint)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Forget Host Key?");
    options.lines = {
        {QStringLiteral("The key trusted for %1 is removed from the vault:").arg(address), false, {}},
        {algorithm + QLatin1Char(' ') + fingerprint, true, {}},
        {QStringLiteral(
             "The next connection shows the key the server presents and asks whether to trust it."),
         false,
         {}},
    };
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Forget");
    options.destructive = true;
    return options;
}

// No range check happens here. Examples: " +0x1F " becomes 31, "-22" becomes -22, "70000" becomes
// 70000, and "", "0x", "2 2" or "22.5" become 22.
qint64 AddHostSheet::parsePort(const QString& text)
{
    constexpr qint64 fallback = 22;
    QString digits = text.trimmed();
    bool negative = false;
    // Only one sign is removed, so "--5" leaves "-5", whose '-' fails the digit check and gives
    // 22.
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
        negative = digits.startsWith(QLatin1Char('-'));
        digits.remove(0, 1);
    }
    int base = 10;
    // The prefix is read after the sign, so "-0x10" gives -16.
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    }
    if (digits.isEmpty())
        return fallback;
    for (const QChar c : digits) {
        if (!isAsciiDigit(c, base))
            return fallback;
    }
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, base);
    if (!ok)
        return fallback; // beyond 64 bits
    // value is at least 0 and fits in qint64 here, so negating it cannot overflow.
    return negative ? -value : value;
}

// The non-object check waits until initState, so any map can be passed here.
void AddHostSheet::setHost(const QVariantMap& host)
{
    m_host = JsonUtil::fromVariant(host);
}

// A host given through setHost wins over the sheet argument. A record that is not a JSON object is
// dropped, and the sheet then opens in add mode.
void AddHostSheet::initState()
{
    if (!m_host) {
        const QVariant host = sheetArgs().value(QStringLiteral("host"));
        if (host.isValid() && !host.isNull())
            m_host = JsonUtil::fromVariant(host);
    }
    if (m_host && !m_host->is_object())
        m_host.reset();
    // Keys are loaded before the form because _loadSshKeys sets the key mode only without a host,
    // and _initializeForm may then set it for the edited host.
    _loadSshKeys();
    _loadLabels();
    if (m_host)
        _initializeForm();
    Q_EMIT formChanged();
}

// When adding with stored keys, the sheet starts in select mode with nothing selected. With no
// stored keys it stays in add-new mode, the member's default.
void AddHostSheet::_loadSshKeys()
{
    m_keys = VaultService::instance().getSshKeys();
    if (!m_host && !m_keys->empty())
        m_addNewKeyMode = false; // the selector starts with no key selected
}

// "All" always comes first. Then each string label from the vault's hosts is added in vault order,
// once, and "All" is never added a second time.
void AddHostSheet::_loadLabels()
{
    m_labels = QStringList{noLabel};
    for (const Json& host : VaultService::instance().getHosts()) {
        if (!host.is_object() || !hasString(host, "label"))
            continue;
        const QString label = textOf(host, "label");
        if (label != noLabel && !m_labels.contains(label))
            m_labels.append(label);
    }
}

void AddHostSheet::_initializeForm()
{
    const Json& host = *m_host;
    m_name = textOf(host, "name");
    m_hostname = textOf(host, "hostname");
    m_username = textOf(host, "username");
    // Missing or null gives "22". An integer is shown as digits. A floating value goes through
    // QString::number, so 22.0 shows "22" and 22.5 shows "22.5", which parsePort later turns into
    // 22. A string is kept as written. Any other type leaves m_port as it was.
    const auto port = host.find("port");
    if (port == host.end() || port->is_null())
        m_port = QStringLiteral("22");
    else if (port->is_number_integer())
        m_port = QString::number(port->get<qint64>());
    else if (port->is_number())
        m_port = QString::number(port->get<double>());
    else if (port->is_string())
        m_port = JsonUtil::toQt(port->get<std::string>());
    const QString label = textOf(host, "label");
    // "All" is already the default selection, so only other string labels change it.
    if (hasString(host, "label") && label != noLabel)
        m_selectedLabel = label;
    if (hasString(host, "authMethod"))
        m_authMethod = textOf(host, "authMethod");
    // Only the password method loads a password. A key method switches to select mode only when
    // the record names a key id; otherwise the mode stays as _loadSshKeys set it.
    if (m_authMethod == methodPassword) {
        m_password = textOf(host, "password");
    } else if (isKeyMethod(m_authMethod) && hasString(host, "sshKeyId")) {
        m_selectedKeyId = textOf(host, "sshKeyId");
        m_addNewKeyMode = false;
    }
    const auto forwarding = host.find("agentForwarding");
    // Only a JSON boolean true turns forwarding on; a string or a number leaves it off.
    m_agentForwarding = forwarding != host.end() && forwarding->is_boolean() && forwarding->get<bool>();
    m_jumpHostId = textOf(host, "jumpHostId");
    m_portForwards->load(host);
}

void AddHostSheet::setAgentForwarding(bool on)
{
    setIfChanged(this, m_agentForwarding, on, &AddHostSheet::formChanged);
}

// "Unknown" when the id no longer finds a host record, so a deleted jump host still shows
// something.
QString AddHostSheet::jumpHostName() const
{
    if (m_jumpHostId.isEmpty())
        return QString();
    const std::optional<Json> host = VaultSshStores::hostRecord(m_jumpHostId);
    return host ? textOf(*host, "name") : QStringLiteral("Unknown");
}

// "None" with an empty id comes first. Records that are not objects or have no string id are
// skipped, and so is the edited host itself, so it cannot be chosen as its own jump host.
QVariantList AddHostSheet::jumpHostOptions() const
{
    QVariantList options{
        QVariantMap{{QStringLiteral("id"), QString()}, {QStringLiteral("name"), QStringLiteral("None")}}};
    const QString ownId = m_host ? textOf(*m_host, "id") : QString();
    for (const Json& host : VaultService::instance().getHosts()) {
        if (!host.is_object() || !hasString(host, "id") || (m_host && textOf(host, "id") == ownId))
            continue;
        options << QVariantMap{{QStringLiteral("id"), textOf(host, "id")},
                               {QStringLiteral("name"), textOf(host, "name")}};
    }
    return options;
}

// Every string setter comes through here; setIfChanged is given formChanged as the signal to emit.
void AddHostSheet::setText(QString& field, const QString& value)
{
    setIfChanged(this, field, value, &AddHostSheet::formChanged);
}

void AddHostSheet::setAuthMethod(const QString& method)
{
    setText(m_authMethod, method);
}

void AddHostSheet::setSaving(bool saving)
{
    setIfChanged(this, m_saving, saving, &AddHostSheet::savingChanged);
}

// A linear search over the loaded keys. With no selection nothing matches, so the result is
// "Unknown"; a matching key without a string title also gives "Unknown".
QString AddHostSheet::selectedKeyTitle() const
{
    for (const Json& key : *m_keys) {
        if (m_selectedKeyId && key.is_object() && hasString(key, "id") &&
            textOf(key, "id") == *m_selectedKeyId)
            return hasString(key, "title") ? textOf(key, "title") : QStringLiteral("Unknown");
    }
    return QStringLiteral("Unknown");
}

QString AddHostSheet::selectedKeyType() const
{
    for (const Json& key : *m_keys) {
        if (m_selectedKeyId && key.is_object() && hasString(key, "id") &&
            textOf(key, "id") == *m_selectedKeyId)
            return hasString(key, "keyType") ? textOf(key, "keyType") : QStringLiteral("Unknown");
    }
    return QStringLiteral("Unknown");
}

// Example: hostname " srv " with port "0x16" gives hostId("srv", 22). An empty hostname, or a port
// outside 1–65535 such as "0" or "-22", gives an empty id, and the vault is not asked.
QString AddHostSheet::knownHostId() const
{
    const QString hostname = m_hostname.trimmed();
    const qint64 port = parsePort(m_port);
    if (hostname.isEmpty() || port < 1 || port > 65535)
        return {};
    return HostKeyCheck::hostId(hostname, int(port));
}

// Nothing is cached: hasTrustedKey, trustedKeyAlgorithm and trustedKeyFingerprint each look the
// key up again.
std::optional<Json> AddHostSheet::trustedKey() const
{
    const QString id = knownHostId();
    return id.isEmpty() ? std::nullopt : VaultService::instance().getKnownHost(id);
}

bool AddHostSheet::hasTrustedKey() const
{
    return trustedKey().has_value();
}

QString AddHostSheet::trustedKeyAlgorithm() const
{
    const std::optional<Json> key = trustedKey();
    return key ? textOf(*key, "algorithm") : QString();
}

QString AddHostSheet::trustedKeyFingerprint() const
{
    const std::optional<Json> key = trustedKey();
    return key ? textOf(*key, "fingerprint") : QString();
}

QVariantList AddHostSheet::keyList() const
{
    // Only what the picker shows: the key text and passphrase stay out of the view.
    QVariantList list;
    for (const Json& key : *m_keys) {
        if (!key.is_object())
            continue;
        list << QVariantMap{{QStringLiteral("id"), textOf(key, "id")},
                            {QStringLiteral("title"), textOf(key, "title")},
                            {QStringLiteral("keyType"), textOf(key, "keyType")}};
    }
    return list;
}

// The view's auth choices in this order; "value" is what is stored as authMethod, and "text" and
// "icon" are only shown.
QVariantList AddHostSheet::methods()
{
    auto method = [](const QString& value, const char* text, const char* icon) {
        return QVariantMap{{QStringLiteral("value"), value},
                           {QStringLiteral("text"), QString::fromUtf8(text)},
                           {QStringLiteral("icon"), QString::fromUtf8(icon)}};
    };
    return {method(methodPassword, "Username + Password", "password"),
            method(methodKey, "SSH Key (RSA, Ed25519, ECDSA)", "key"),
            method(methodKeyPassphrase, "SSH Key + Passphrase", "lock"),
            method(methodAgent, "SSH Agent", "agent")};
}

// The marker always comes last, after every label.
QVariantList AddHostSheet::labelOptions() const
{
    QVariantList options;
    for (const QString& label : m_labels)
        options << label;
    options << addNewLabelMarker;
    return options;
}

// Choosing the marker stores it as the selection and shows the new-label field. If that field is
// left blank, _saveHost maps the marker to "All".
void AddHostSheet::chooseLabel(const QString& value)
{
    m_selectedLabel = value;
    m_newLabelFieldShown = value == addNewLabelMarker;
    Q_EMIT formChanged();
}

// Blank input is ignored, and a label already listed is selected without being added again. The
// label lives only in this sheet's list until a save writes it on the host.
void AddHostSheet::addNewLabel()
{
    const QString label = m_newLabelName.trimmed();
    if (label.isEmpty())
        return;
    if (!m_labels.contains(label))
        m_labels.append(label);
    m_selectedLabel = label;
    m_newLabelFieldShown = false;
    m_newLabelName.clear();
    Q_EMIT formChanged();
}

void AddHostSheet::togglePasswordHidden()
{
    m_passwordHidden = !m_passwordHidden;
    Q_EMIT formChanged();
}

void AddHostSheet::togglePassphraseHidden()
{
    m_passphraseHidden = !m_passphraseHidden;
    Q_EMIT formChanged();
}

// The two key modes exclude each other: picking a key leaves add-new mode, and choosing add-new
// clears the selection so validate checks the inline fields instead.
void AddHostSheet::chooseKey(const QString& id)
{
    m_addNewKeyMode = false;
    m_selectedKeyId = id;
    Q_EMIT formChanged();
}

void AddHostSheet::chooseAddNewKey()
{
    m_addNewKeyMode = true;
    m_selectedKeyId.reset();
    Q_EMIT formChanged();
}

// The keyboard is released before the pause. self catches a sheet destroyed during the sleep, and
// isShown catches one that was closed.
QCoro::Task<> AddHostSheet::_openKeyPicker()
{
    releaseKeyboard();
    QPointer<AddHostSheet> self(this);
    co_await QCoro::sleepFor(pickerPause());
    if (!self || !isShown())
        co_return;
    co_await _showSshKeyPicker();
}

QCoro::Task<> AddHostSheet::_showSshKeyPicker()
{
    QPointer<AddHostSheet> self(this);
    const QVariantMap args{{QStringLiteral("keys"), keyList()},
                           {QStringLiteral("selectedKeyId"), selectedKeyIdText()},
                           {QStringLiteral("addNewKeyMode"), m_addNewKeyMode}};
    // The arguments are built before the await, so they show the state at the moment the picker
    // opened.
    const QVariant choice = co_await Sheets::instance().open(keyPickerUrl(), args);
    if (!self)
        co_return;
    // "keyId" is checked before "addNew". A result that is not a map turns into an empty map, and
    // like any other answer it leaves the selection as it was.
    const QVariantMap chosen = choice.toMap();
    if (chosen.contains(QStringLiteral("keyId")))
        chooseKey(chosen.value(QStringLiteral("keyId")).toString());
    else if (chosen.value(QStringLiteral("addNew")).toBool())
        chooseAddNewKey();
}

// A title the user typed is kept; only the default title or a blank one is replaced by the offered
// title.
void AddHostSheet::offerKeyTitle(const QString& title)
{
    if (m_keyTitle == defaultKeyTitle || m_keyTitle.trimmed().isEmpty())
        m_keyTitle = title;
}

// The checks run in this order and the first one that fails gives the message, so a missing name
// is reported before any auth problem.
QString AddHostSheet::validate() const
{
    if (m_name.trimmed().isEmpty())
        return QStringLiteral("Please enter a host name");
    if (m_hostname.trimmed().isEmpty())
        return QStringLiteral("Please enter hostname or IP address");
    if (m_username.trimmed().isEmpty())
        return QStringLiteral("Please enter a username");

    // The comparison is case-insensitive on the trimmed hostname and ignores ports, so the same
    // hostname with another port is still rejected. The edited record is skipped by its id.
    const QString address = m_hostname.trimmed().toLower();
    const Json editedId = m_host ? m_host->value("id", Json()) : Json();
    for (const Json& host : VaultService::instance().getHosts()) {
        if (!host.is_object())
            continue;
        if (m_host && host.value("id", Json()) == editedId)
            continue;
        if (hasString(host, "hostname") && textOf(host, "hostname").toLower() == address)
            return QStringLiteral("A host with this hostname/IP already exists");
    }

    // A jump host whose own way in comes back through this host (or that already goes round in a
    // circle) could never connect.
    if (!m_jumpHostId.isEmpty()) {
        const QString ownId = m_host ? textOf(*m_host, "id") : QString();
        QStringList seen;
        // Example: editing A with jump host B, whose jumpHostId is A. id=B is added to seen, B's
        // record gives id=A, and A matches ownId. A chain B→C→B is caught by seen. A missing
        // record ends the walk.
        for (QString id = m_jumpHostId; !id.isEmpty();) {
            if ((m_host && id == ownId) || seen.contains(id))
                return SshSession::jumpLoopText;
            seen << id;
            const std::optional<Json> hop = VaultSshStores::hostRecord(id);
            id = hop ? textOf(*hop, "jumpHostId") : QString();
        }
    }
    // The password and the passphrase only need to be non-empty, not non-blank, so whitespace is
    // accepted as a secret.
    if (m_authMethod == methodPassword && m_password.isEmpty())
        return QStringLiteral("Please enter a password");
    if (isKeyMethod(m_authMethod)) {
        if (m_addNewKeyMode) {
            if (m_keyTitle.trimmed().isEmpty())
                return QStringLiteral("Please enter a title for the SSH key");
            if (privateKey().trimmed().isEmpty())
                return QStringLiteral("Please enter the private key");
            if (m_authMethod == methodKeyPassphrase && m_passphrase.isEmpty())
                return QStringLiteral("Please enter the passphrase");
        } else if (!m_selectedKeyId) {
            return QStringLiteral("Please select an SSH key or add a new one");
        }
    }
    return {};
}

QCoro::Task<> AddHostSheet::_saveHost()
{
    if (m_saving)
        co_return; // one save at a time: a second press would store the host (and its key) twice
    // validate runs before setSaving, so a rejected form never marks the sheet busy.
    const QString problem = validate();
    if (!problem.isNull()) {
        Notices::instance().showError(problem);
        co_return;
    }
    setSaving(true);
    QPointer<AddHostSheet> self(this);
    auto& vault = VaultService::instance();

    // Text in the open new-label field wins over the drop-down. A marker left selected, or an
    // empty selection, becomes "All".
    QString label = m_selectedLabel;
    if (m_newLabelFieldShown && !m_newLabelName.trimmed().isEmpty())
        label = m_newLabelName.trimmed();
    if (label.isEmpty() || label == addNewLabelMarker)
        label = noLabel;

    const bool editing = m_host.has_value();
    const qint64 now = Clock::nowMs();
    Json host = Json::object();
    // When editing, the record's own id and createdAt are kept; a new host gets a vault id and the
    // current time.
    host["id"] = editing ? m_host->value("id", Json())
                         : Json(JsonUtil::toStd(vault.newRecordId(VaultService::RecordKind::Host)));
    host["name"] = JsonUtil::toStd(m_name.trimmed());
    host["hostname"] = JsonUtil::toStd(m_hostname.trimmed());
    // Stored as a number, already parsed, so "abc" is stored as 22.
    host["port"] = parsePort(m_port);
    host["username"] = JsonUtil::toStd(m_username.trimmed());
    host["label"] = JsonUtil::toStd(label);
    host["authMethod"] = JsonUtil::toStd(m_authMethod);
    host["createdAt"] = editing ? m_host->value("createdAt", Json()) : Json(now);
    host["updatedAt"] = now;

    // What the credentials step needs, taken now: the form may change during the pause.
    const QString method = m_authMethod;
    const QString password = m_password;
    const bool storeInlineKey = isKeyMethod(method) && m_addNewKeyMode;
    const std::optional<QString> selectedKeyId = m_selectedKeyId;
    const bool agentForwarding = m_agentForwarding;
    const QString jumpHostId = m_jumpHostId;
    const std::optional<Json> portForwards = m_portForwards->toJson();
    Json keyFields = Json::object();
    if (storeInlineKey) {
        keyFields["title"] = JsonUtil::toStd(m_keyTitle.trimmed());
        keyFields["keyType"] = JsonUtil::toStd(storedKeyType());
        keyFields["privateKey"] = JsonUtil::toStd(privateKey().trimmed());
        if (method == methodKeyPassphrase)
            keyFields["passphrase"] = JsonUtil::toStd(m_passphrase);
    }
    // Copied with the form, so the reuse check compares against what the last failed attempt
    // stored.
    const std::optional<StoredInlineKey> storedBefore = m_storedInlineKey;

    releaseKeyboard();
    co_await QCoro::sleepFor(storePause());

    if (method == methodPassword) {
        host["password"] = JsonUtil::toStd(password);
    } else if (storeInlineKey) {
        QString keyId;
        // The stored key is reused only when this attempt's key fields equal the earlier ones and
        // the key is still in the vault; otherwise a new key record is stored.
        if (storedBefore && *storedBefore->record == keyFields && vault.getSshKeyById(storedBefore->id)) {
            keyId = storedBefore->id;
        } else {
            Json key = Json::object();
            key["title"] = keyFields["title"];
            key["keyType"] = keyFields["keyType"];
            key["privateKey"] = keyFields["privateKey"];
            key["createdAt"] = now;
            key["updatedAt"] = now;
            if (keyFields.contains("passphrase"))
                key["passphrase"] = keyFields["passphrase"];
            // When the key cannot be stored, the host is not written either; the error is shown
            // only while the sheet is open.
            const auto stored = co_await ::attempt(vault.addSshKey(std::move(key)));
            if (stored.failed()) {
                if (self) {
                    if (isShown())
                        Notices::instance().showError(QStringLiteral("Failed to save key: ") +
                                                      stored.error());
                    setSaving(false);
                }
                co_return;
            }
            keyId = stored.value();
            // Remembered so that, if storing the host fails next, a retry with unchanged input
            // reuses this key.
            if (self)
                m_storedInlineKey = StoredInlineKey{keyId, keyFields};
        }
        host["sshKeyId"] = JsonUtil::toStd(keyId);
    } else if (isKeyMethod(method)) {
        // validate required a selection outside add-new mode, and the copy was taken right after
        // it with no await between.
        host["sshKeyId"] = JsonUtil::toStd(*selectedKeyId);
    }
    // Written only when used: a host without them stays as it was.
    if (agentForwarding)
        host["agentForwarding"] = true;
    if (!jumpHostId.isEmpty())
        host["jumpHostId"] = JsonUtil::toStd(jumpHostId);
    if (portForwards)
        host["portForwards"] = *portForwards;
    // Fields this editor does not know (written by a newer version or another importer) stay as they were.
    if (editing) {
        // These fields are written only under the conditions above. Not copying them back lets the
        // form remove them: a record that had "password" and is now saved with a key method loses
        // its password.
        static const char* const owned[] = {"password", "sshKeyId", "agentForwarding", "jumpHostId",
                                            "portForwards"};
        for (const auto& [key, value] : m_host->items()) {
            if (!host.contains(key) && std::find(std::begin(owned), std::end(owned), key) == std::end(owned))
                host[key] = value;
        }
    }

    QCoro::Task<> storing = editing ? vault.updateHost(std::move(host)) : vault.addHost(std::move(host));
    const auto saved = co_await ::attempt(std::move(storing));
    if (!self)
        co_return;
    if (saved.failed()) {
        if (isShown())
            Notices::instance().showError(QStringLiteral("Failed to save host: ") + saved.error());
        setSaving(false);
        co_return;
    }
    // Cleared once the host is stored, so a later save with the same input stores a fresh key.
    m_storedInlineKey.reset();
    // The sheet stays marked busy while it closes, so a late press cannot store the host again.
    if (isShown()) {
        closeSheet(true);
        Notices::instance().showSuccess(editing ? QStringLiteral("Host updated successfully!")
                                                : QStringLiteral("Host added successfully!"));
    } else {
        setSaving(false);
    }
}

// m_saving is checked again after the dialog because a save may have started while the question
// was open.
QCoro::Task<> AddHostSheet::_deleteHost()
{
    if (!m_host || m_saving)
        co_return;
    QPointer<AddHostSheet> self(this);
    const QString id = textOf(*m_host, "id");
    const ConfirmOptions question = deleteDialog(textOf(*m_host, "name"));
    const bool confirmed = co_await Dialogs::instance().confirm(question);
    if (!self || !confirmed || m_saving)
        co_return;
    setSaving(true);
    const auto deleted = co_await attempt(VaultService::instance().deleteHost(id));
    if (!deleted.alive())
        co_return;
    if (deleted.failed()) {
        if (isShown())
            Notices::instance().showError(QStringLiteral("Failed to delete host: ") + deleted.error());
        setSaving(false);
        co_return;
    }
    if (isShown()) {
        closeSheet(true);
        Notices::instance().showSuccess(QStringLiteral("Host deleted successfully"));
    } else {
        setSaving(false);
    }
}

QCoro::Task<> AddHostSheet::_forgetHostKey()
{
    // The id and the key are read before the dialog, so the removal uses this address even if the
    // form changes while the dialog is open.
    const QString id = knownHostId();
    const std::optional<Json> key = trustedKey();
    if (!key)
        co_return;
    QPointer<AddHostSheet> self(this);
    const ConfirmOptions question =
        forgetKeyDialog(id, textOf(*key, "algorithm"), textOf(*key, "fingerprint"));
    const bool confirmed = co_await Dialogs::instance().confirm(question);
    if (!self || !confirmed)
        co_return;
    QCoro::Task<> forgetting = VaultSshStores::knownHosts()->remove(id);
    const auto forgotten = co_await attempt(std::move(forgetting));
    if (!forgotten.alive())
        co_return;
    if (isShown()) {
        if (forgotten.failed())
            Notices::instance().showError(QStringLiteral("Failed to forget host key: ") + forgotten.error());
        else
            Notices::instance().showSuccess(QStringLiteral("Host key forgotten"));
    }
    // Emitted even on failure, so hasTrustedKey and the key fields are read again from the vault.
    Q_EMIT formChanged();
}
