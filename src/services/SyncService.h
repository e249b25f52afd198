#pragma once

#include "core/Json.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <optional>

namespace CloudHttp {
struct Reply;
}

// Keeps one encrypted copy of the vault on the cloud service and brings it together with the local
// vault: upload, download, delete, and a full sync (download, decrypt with the local master password,
// merge into the held document, save, upload). The cloud service only ever sees the vault file's
// salt and encrypted data.
//
// Requests carry the access token from AuthService, renewed there when it has expired. A reply with
// a status below 500 is judged by its status; 500 or more, or no reply, is a failed request. Failures
// are plain errors ("Exception: <message>"), the reply's "error" text when it has one; a cloud copy
// that does not open with the local master password fails the sync with PasswordMismatchException.
class SyncService : public QObject
{
    Q_OBJECT

public:
    static SyncService& instance();

    // The text of PasswordMismatchException.
    static const QString kPasswordMismatchMessage;

    // POSTs the vault file's "data", "salt" and "version"; true on 200.
    QCoro::Task<bool> uploadVault();
    // Uploads the vault file when an account is signed in on this device; false when none is.
    QCoro::Task<bool> uploadIfSignedIn();
    // The cloud copy {"encryptedData", "salt", "version", "createdAt", "lastModified"}; none when the
    // account has none.
    QCoro::Task<std::optional<Json>> downloadVault();
    // True when a cloud copy was deleted, false when there was none.
    QCoro::Task<bool> deleteCloudVault();
    // The full sync. Fails with "Vault is locked" when it is, and with PasswordMismatchException when
    // the cloud copy is under another master password (the local file is then untouched).
    QCoro::Task<> sync();

    // The guarded stage of the sync for a downloaded cloud copy: decrypt, merge, save, upload. Any
    // failure whose text reads like a wrong key or an unreadable copy becomes PasswordMismatchException.
    QCoro::Task<> _mergeCloudCopy(Json copy);

    // After the sync failed with PasswordMismatchException: the cloud copy's master password was changed
    // on another device and `password` is the new one. False when the copy does not open with it
    // (nothing changes); otherwise the copy is merged, the local vault is written again under the
    // new password (and the higher cipher version) and uploaded.
    QCoro::Task<bool> syncWithNewPassword(QString password);

    static void _mergeVaults(Json& local, const Json& cloud);
    // The same merge, taking records out of a cloud document the caller no longer needs instead of copying
    // them.
    static void _mergeVaults(Json& local, Json&& cloud);
    static Json _mergeDeletedIds(const Json* local, const Json* cloud);

    // True when a failure's text marks a cloud copy that did not open with the local master password.
    static bool _looksLikePasswordMismatch(const QString& errorText);

    // Writes a downloaded cloud copy as the local vault file ("salt", "data", "version", "createdAt",
    // "lastModified", values as received). An existing vault file is first moved aside to a backup
    // beside it (VaultBackups: the newest three are kept), so a vault with unsynced changes survives
    // a restore under the wrong password; a file that already holds this copy is not backed up
    // again. Returns the backup's path, if one was made.
    QCoro::Task<std::optional<QString>> writeCloudCopyAsVaultFile(Json copy);

private:
    SyncService();

    // Decrypts the copy (with `password`, else the held master password), merges it into the held
    // document, writes the local vault and uploads it.
    QCoro::Task<> mergeCopy(Json copy, std::optional<QString> password);
    // The access token to send; "Not authenticated" when none is stored.
    QCoro::Task<QString> accessToken();
    // One request of the sync client: a bearer token, no time-outs.
    QCoro::Task<CloudHttp::Reply> send(QByteArray method, QString path, std::optional<Json> body,
                                       QString token);

    QNetworkAccessManager m_network;
};
