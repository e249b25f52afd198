#pragma once

#include "core/JsonBox.h"
#include "editors/EditorSheet.h"
#include "hosts/PortForwardList.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

struct ConfirmOptions;

// The host editor: adds a host (no "host" argument) or edits the host given as the sheet's "host"
// argument; with the key methods it picks a stored key or stores a new one inline, before the host.
class AddHostSheet : public EditorSheet
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AddHostSheetController)

    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString hostname READ hostname WRITE setHostname NOTIFY formChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY formChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(QString newLabelName READ newLabelName WRITE setNewLabelName NOTIFY formChanged)
    Q_PROPERTY(QString keyTitle READ keyTitle WRITE setKeyTitle NOTIFY formChanged)
    Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY formChanged)
    Q_PROPERTY(bool editMode READ editMode NOTIFY formChanged)
    Q_PROPERTY(QStringList labels READ labels NOTIFY formChanged)
    Q_PROPERTY(QVariantList labelOptions READ labelOptions NOTIFY formChanged)
    Q_PROPERTY(QString selectedLabel READ selectedLabel NOTIFY formChanged)
    Q_PROPERTY(bool newLabelFieldShown READ newLabelFieldShown NOTIFY formChanged)
    Q_PROPERTY(QString authMethod READ authMethod WRITE setAuthMethod NOTIFY formChanged)
    Q_PROPERTY(bool addNewKeyMode READ addNewKeyMode NOTIFY formChanged)
    Q_PROPERTY(QString selectedKeyId READ selectedKeyIdText NOTIFY formChanged)
    Q_PROPERTY(QString selectedKeyTitle READ selectedKeyTitle NOTIFY formChanged)
    Q_PROPERTY(QString selectedKeyType READ selectedKeyType NOTIFY formChanged)
    Q_PROPERTY(QVariantList keys READ keyList NOTIFY formChanged)
    Q_PROPERTY(QVariantList methods READ methods CONSTANT)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY formChanged)
    Q_PROPERTY(bool passphraseHidden READ passphraseHidden NOTIFY formChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    // The host key trusted for the address in the form (hostname:port), when there is one.
    Q_PROPERTY(bool hasTrustedKey READ hasTrustedKey NOTIFY formChanged)
    Q_PROPERTY(QString trustedKeyAlgorithm READ trustedKeyAlgorithm NOTIFY formChanged)
    Q_PROPERTY(QString trustedKeyFingerprint READ trustedKeyFingerprint NOTIFY formChanged)
    // Forwarding the system's ssh-agent to the host ("agentForwarding"), off unless chosen.
    Q_PROPERTY(bool agentForwarding READ agentForwarding WRITE setAgentForwarding NOTIFY formChanged)
    Q_PROPERTY(QString agentForwardingWarning READ agentForwardingWarning CONSTANT)
    // The host this one is reached through ("jumpHostId"); empty for a direct connection.
    Q_PROPERTY(QString jumpHostId READ jumpHostId WRITE setJumpHostId NOTIFY formChanged)
    Q_PROPERTY(QString jumpHostName READ jumpHostName NOTIFY formChanged)
    // The jump host drop-down's entries: {"id", "name"}, "" (no jump host) first.
    Q_PROPERTY(QVariantList jumpHostOptions READ jumpHostOptions NOTIFY formChanged)
    // The "Port forwarding" section ("portForwards").
    Q_PROPERTY(PortForwardList* portForwards READ portForwards CONSTANT)

public:
    // The label drop-down's "Add new label" entry; never a label name.
    static inline const QString addNewLabelMarker = QStringLiteral("add_new");
    static inline const QString defaultKeyTitle = QStringLiteral("My First Key");
    static inline const QString noLabel = QStringLiteral("All");
    static inline const QString agentForwardingWarningText = QStringLiteral(
        "While you are connected, anyone with administrator rights on this host can use the keys in your "
        "SSH agent to log in elsewhere as you. Forward the agent only to hosts you trust.");

    using EditorSheet::EditorSheet;

    static QUrl pageUrl();
    static QUrl keyPickerUrl();
    static ConfirmOptions deleteDialog(const QString& hostName);
    static ConfirmOptions forgetKeyDialog(const QString& address, const QString& algorithm,
                                          const QString& fingerprint);

    // The port field as stored: a whole integer (blanks around it, a sign and a 0x prefix allowed), else 22.
    static qint64 parsePort(const QString& text);

    // For tests: the host to edit, instead of the sheet's "host" argument. Call before initState().
    void setHost(const QVariantMap& host);

    void initState() override;

    QString name() const { return m_name; }
    QString hostname() const { return m_hostname; }
    QString username() const { return m_username; }
    QString port() const { return m_port; }
    QString password() const { return m_password; }
    QString newLabelName() const { return m_newLabelName; }
    QString keyTitle() const { return m_keyTitle; }
    QString passphrase() const { return m_passphrase; }
    void setName(const QString& v) { setText(m_name, v); }
    void setHostname(const QString& v) { setText(m_hostname, v); }
    void setUsername(const QString& v) { setText(m_username, v); }
    void setPort(const QString& v) { setText(m_port, v); }
    void setPassword(const QString& v) { setText(m_password, v); }
    void setNewLabelName(const QString& v) { setText(m_newLabelName, v); }
    void setKeyTitle(const QString& v) { setText(m_keyTitle, v); }
    void setPassphrase(const QString& v) { setText(m_passphrase, v); }

    bool editMode() const { return m_host.has_value(); }
    QStringList labels() const { return m_labels; }
    // The drop-down's entries: the labels, then the "add_new" marker.
    QVariantList labelOptions() const;
    QString selectedLabel() const { return m_selectedLabel; }
    bool newLabelFieldShown() const { return m_newLabelFieldShown; }
    QString authMethod() const { return m_authMethod; }
    void setAuthMethod(const QString& method);
    bool addNewKeyMode() const { return m_addNewKeyMode; }
    std::optional<QString> selectedKeyId() const { return m_selectedKeyId; }
    QString selectedKeyIdText() const { return m_selectedKeyId.value_or(QString()); }
    // The selector's title and badge: the selected key's, or "Unknown" when no stored key matches.
    QString selectedKeyTitle() const;
    QString selectedKeyType() const;
    const Json& keys() const { return *m_keys; }
    QVariantList keyList() const;
    static QVariantList methods();
    bool passwordHidden() const { return m_passwordHidden; }
    bool passphraseHidden() const { return m_passphraseHidden; }
    bool saving() const { return m_saving; }
    bool hasTrustedKey() const;
    QString trustedKeyAlgorithm() const;
    QString trustedKeyFingerprint() const;
    QString agentForwardingWarning() const { return agentForwardingWarningText; }
    bool agentForwarding() const { return m_agentForwarding; }
    void setAgentForwarding(bool on);
    QString jumpHostId() const { return m_jumpHostId; }
    void setJumpHostId(const QString& id) { setText(m_jumpHostId, id); }
    QString jumpHostName() const;
    QVariantList jumpHostOptions() const;
    PortForwardList* portForwards() const { return m_portForwards; }

    // The label drop-down: a label, or the "add_new" marker.
    Q_INVOKABLE void chooseLabel(const QString& value);
    // The new-label field's "Add" button.
    Q_INVOKABLE void addNewLabel();
    Q_INVOKABLE void togglePasswordHidden();
    Q_INVOKABLE void togglePassphraseHidden();
    // The key picker's choices.
    Q_INVOKABLE void chooseKey(const QString& id);
    Q_INVOKABLE void chooseAddNewKey();

    // The SSH key selector: drop the focus, pause, then show the picker if the sheet is still open.
    Q_INVOKABLE void openKeyPicker() { _openKeyPicker(); }
    Q_INVOKABLE void save() { _saveHost(); }
    Q_INVOKABLE void deleteHost() { _deleteHost(); }
    // The trusted key's "Forget" button.
    Q_INVOKABLE void forgetHostKey() { _forgetHostKey(); }

    QCoro::Task<> _openKeyPicker();
    QCoro::Task<> _showSshKeyPicker();
    QCoro::Task<> _saveHost();
    QCoro::Task<> _deleteHost();
    // Asks, then removes the trusted key of the form's address from the vault: the next connection asks
    // whether to trust the key the server presents.
    QCoro::Task<> _forgetHostKey();

Q_SIGNALS:
    void savingChanged();

protected:
    void offerKeyTitle(const QString& title) override;

private:
    void setText(QString& field, const QString& value);
    void setSaving(bool saving);
    void _loadSshKeys();
    void _loadLabels();
    void _initializeForm();
    // The first failing check's message, or a null string.
    QString validate() const;
    // The vault's "knownHosts" id of the form's hostname and port, and the entry stored under it.
    QString knownHostId() const;
    std::optional<Json> trustedKey() const;

    JsonBox m_host;
    QString m_name, m_hostname, m_username;
    QString m_port = QStringLiteral("22");
    QString m_password, m_newLabelName;
    QString m_keyTitle = defaultKeyTitle;
    QString m_passphrase;
    QString m_selectedLabel = noLabel;
    bool m_newLabelFieldShown = false;
    QString m_authMethod = QStringLiteral("password");
    bool m_addNewKeyMode = true;
    std::optional<QString> m_selectedKeyId;
    JsonBox m_keys = JsonBox::array();
    QStringList m_labels{noLabel};
    bool m_passwordHidden = true;
    bool m_passphraseHidden = true;
    bool m_saving = false;
    bool m_agentForwarding = false;
    QString m_jumpHostId;
    PortForwardList* m_portForwards = new PortForwardList(this);

    // An inline key stored by a save whose host store then failed: a new attempt with the same key
    // input uses it instead of storing the key a second time.
    struct StoredInlineKey
    {
        QString id;
        JsonBox record; // without "id", "createdAt" and "updatedAt"
    };
    std::optional<StoredInlineKey> m_storedInlineKey;
};
