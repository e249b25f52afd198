#pragma once

#include "app/PageController.h"
#include "core/JsonBox.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

struct ConfirmOptions;

// The Keys tab: the vault's SSH keys, the key editor to add one, deletion with a confirmation, and each
// key's public key copied or exported to a file.
class KeysPage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(KeysPageController)
    Q_PROPERTY(QVariantList keys READ keyList NOTIFY keysChanged)

public:
    using PageController::PageController;

    static ConfirmOptions deleteDialog();

    void initState() override
    {
        _loadKeys();
        _registerSyncListener();
    }
    // After the first frame, registers _loadKeys with the sync bubble on screen (removed when this
    // screen goes), so a sync reloads the list.
    void _registerSyncListener();

    const Json& keys() const { return *m_keys; }
    // For the view: {id, title, keyType} per key; the key text and passphrase are never shown.
    QVariantList keyList() const;
    // The same for any list of key records ("Untitled Key" and "Unknown" for missing fields).
    static QVariantList listOf(const Json& keys);

    Q_INVOKABLE void _loadKeys();
    Q_INVOKABLE void deleteKey(const QString& id) { _deleteKey(id); }
    Q_INVOKABLE void addKey() { _addKey(); }

    // The key's public key line to the clipboard ("Public key copied").
    Q_INVOKABLE void copyPublicKey(const QString& id) { _copyPublicKey(id); }
    // Derives the line, then asks the view for a file (exportFileRequested), which hands it to
    // writePublicKeyFile().
    Q_INVOKABLE void exportPublicKey(const QString& id) { _exportPublicKey(id); }
    Q_INVOKABLE void writePublicKeyFile(const QUrl& file);

    QCoro::Task<> _copyPublicKey(QString id);
    QCoro::Task<> _exportPublicKey(QString id);
    // Writes the line waiting for export, with a line end, to the file; the outcome goes to the notice bar.
    void _writePublicKeyFile(const QString& path);

    QCoro::Task<> _deleteKey(QString id);
    QCoro::Task<> _addKey();

Q_SIGNALS:
    void keysChanged();
    // The view opens a save dialog suggesting `fileName` ("<title>.pub").
    void exportFileRequested(const QString& fileName);

private:
    // The public key line of the vault key with this id (PublicKeyOfRecord); none when there is none.
    static QCoro::Task<std::optional<QString>> publicKeyOf(QString id);

    JsonBox m_keys = JsonBox::array();
    QString m_exportLine; // the public key line whose file the view is asking for
};
