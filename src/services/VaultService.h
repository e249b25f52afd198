#pragma once

#include "core/JsonBox.h"
#include "services/VaultDocument.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The single owner of the unlocked vault: it holds the master password and the decrypted document while
// the vault is unlocked, writes every change back to the vault file, and publishes the lock state.
//
// File work (read, encrypt, write, decrypt) runs on one I/O thread, in the order it was asked for, so
// saves never interleave and the last save always carries every change made before it was asked for.
// The document itself is only touched on the thread that owns the service (the UI thread).
class VaultService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool unlocked READ isUnlocked NOTIFY lockStateChanged)
    // The cipher version of the vault file (1 standard, 2 strong) as last opened or written.
    Q_PROPERTY(int vaultVersion READ vaultVersion NOTIFY vaultVersionChanged)

public:
    using RecordKind = VaultDocument::RecordKind;

    static VaultService& instance();
    // Locks the vault and waits for queued file work, so a test starts from a clean service.
    static void resetForTesting();

    // The lock state: true exactly while the master password and the document are held.
    bool isUnlocked() const { return m_password.has_value() && m_document.has_value(); }

    QCoro::Task<bool> vaultExists();
    QCoro::Task<QString> getVaultFile();

    // A new vault in the given cipher version (VaultCipher::kStandard or kStrong).
    QCoro::Task<> createVault(QString password, int version = 1);
    // True when the vault opened; false for a wrong password or when there is no vault file. A file
    // that no password could open fails with VaultFileDamaged (services/VaultFileDamaged.h) and is left
    // as it is.
    QCoro::Task<bool> unlockVault(QString password);
    void lockVault();
    QCoro::Task<> deleteVault();
    QCoro::Task<> saveVault();

    int vaultVersion() const { return m_version; }
    // Whether `password` is the held master password (false while locked).
    bool isMasterPassword(const QString& password) const;
    // Writes the held document again with a new salt in the cipher `version`, under `password` (held
    // from then on) or the held one, and keeps the file's creation time. Upgrading, changing the master
    // password and taking over a password changed on another device all come here.
    QCoro::Task<> rekeyVault(int version, std::optional<QString> password = std::nullopt);

    // Writes a copy of the vault file (encrypted as it is) to `target`, owner-only; the vault stays as
    // it is.
    QCoro::Task<> exportBackup(QString target);
    // Opens the vault file at `source` (an exported backup) with `password`: false for a wrong password
    // and nothing changes; otherwise the local vault file is moved aside (VaultBackups), the backup
    // takes its place and its document and password are held. A backup that no password opens fails
    // with VaultFileDamaged (VaultModified for a changed version-2 one).
    QCoro::Task<bool> restoreBackup(QString source, QString password);

    // Decrypts another vault's "data" (the cloud copy) with the held master password, or with
    // `password` when one is given, on the I/O thread. The failures are VaultCipher::decryptText()'s.
    QCoro::Task<std::string> decryptVaultData(std::string data, std::string salt, Json version,
                                              std::optional<QString> password = std::nullopt);

    // The document's own arrays; an empty array when locked or when the document has none.
    const Json& getHosts() const { return recordsOf(RecordKind::Host); }
    const Json& getSshKeys() const { return recordsOf(RecordKind::Key); }
    const Json& getSnips() const { return recordsOf(RecordKind::Snip); }
    std::optional<Json> getSshKeyById(const QString& id) const;

    QCoro::Task<> addHost(Json host);
    QCoro::Task<> updateHost(Json host);
    QCoro::Task<> deleteHost(const QString& id);
    QCoro::Task<QString> addSshKey(Json key);
    QCoro::Task<> deleteSshKey(const QString& id);
    QCoro::Task<QString> addSnip(Json snip);
    QCoro::Task<> deleteSnip(const QString& id);

    // Trusted SSH host keys ("knownHosts", a top-level object keyed by lower-cased "hostname:port", see
    // HostKeyCheck::hostId()). The value is {"algorithm", "key", "fingerprint", "addedAt"}; null when none
    // is stored or locked.
    std::optional<Json> getKnownHost(const QString& id) const;
    // Stores the entry under the id (the "knownHosts" object is added at the end when first needed) and
    // saves.
    QCoro::Task<> addKnownHost(const QString& id, Json entry);
    // Forgets the key trusted under the id and saves; the next connection asks about the key again.
    QCoro::Task<> removeKnownHost(const QString& id);

    // A fresh id for a record of the kind, never one the kind already uses (records or tombstones).
    QString newRecordId(RecordKind kind) const;

    // The held document, for the sync merge, which changes it in place and then calls saveVault().
    // Null while locked.
    Json* document() { return m_document ? &*m_document : nullptr; }

Q_SIGNALS:
    // Emitted only when the lock state changes.
    void lockStateChanged(bool unlocked);
    void vaultVersionChanged();
    // The vault file was deleted (sign-out, account deletion, a reset); the lock state follows.
    void vaultDeleted();

private:
    VaultService();

    const Json& recordsOf(RecordKind kind) const;
    Json& mutableRecordsOf(RecordKind kind);
    void requireUnlocked() const;
    void setUnlocked(QByteArray passwordUtf8, Json document, int version);

    struct OpenedVault; // the document and its cipher version
    // Opens a vault on the I/O thread (none for a wrong password) and, when it opened, holds it.
    using OpenWork = std::function<std::optional<OpenedVault>(const QByteArray& passwordUtf8)>;
    QCoro::Task<bool> openAndHold(QByteArray passwordUtf8, OpenWork open);
    QCoro::Task<> deleteRecord(RecordKind kind, QString id);
    QCoro::Task<QString> addRecordWithId(RecordKind kind, Json record);

    // Runs `work` on the I/O thread after all work queued before it; rethrows its failure here.
    template <typename Work> auto onIoThread(Work work) -> QCoro::Task<decltype(work())>;

    std::optional<QByteArray> m_password; // UTF-8; overwritten when the vault locks
    JsonBox m_document;
    int m_version = 1;
    QThreadPool m_io;
};
