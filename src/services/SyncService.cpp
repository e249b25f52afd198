/*
 * Runs the client side of vault sync against the cloud service. Each request fetches an access
 * token from AuthService and goes through CloudHttp on one shared network manager. sync downloads
 * the cloud copy and uploads the local vault when there is none. Otherwise mergeCopy decrypts the
 * copy through VaultService, merges it into the held document through VaultMerge, rewrites the
 * local file (rekeying when needed) and uploads the result. Wrong-key-looking failures become
 * PasswordMismatchException in _mergeCloudCopy or a false result in syncWithNewPassword.
 * writeCloudCopyAsVaultFile is the restore path, backing up the old file through VaultBackups
 * first.
 */
#include "SyncService.h"

#include "core/AppError.h"
#include "core/Clock.h"
#include "services/AuthService.h"
#include "services/CloudHttp.h"
#include "services/VaultBackups.h"
#include "services/VaultCipher.h"
#include "services/VaultEnvelope.h"
#include "services/VaultFile.h"
#include "services/VaultMerge.h"
#include "services/VaultService.h"

#include <QFile>
#include <QFileInfo>
#include <array>
#include <nlohmann/json.hpp>

namespace {

// The failure of a request: the reply's "error" text when its body has one, else `fallback`.
AppError replyError(const CloudHttp::Reply& reply, const QString& fallback)
{
    // The message comes from the body only when a reply was received, its body is a JSON object
    // and "error" is a string; anything else, including no reply at all, uses fallback.
    if (reply.received && reply.json && reply.json->is_object()) {
        const auto error = reply.json->find("error");
        if (error != reply.json->end() && error->is_string())
            return AppError::plain(QString::fromStdString(error->get<std::string>()));
    }
    return AppError::plain(fallback);
}

// A reply is one with a status below 500; anything else is a failed request.
bool isReply(const CloudHttp::Reply& reply, int status)
{
    return reply.received && reply.status < 500 && reply.status == status;
}

QString textOf(const Json& copy, const char* key)
{
    // Example: for {"salt": 5}, asking for "encryptedData" (absent) or "salt" (not a string)
    // throws, and the message names the key.
    const auto it = copy.is_object() ? copy.find(key) : copy.end();
    if (!copy.is_object() || it == copy.end() || !it->is_string())
        throw AppError::plain(
            QStringLiteral("The cloud vault copy has no \"%1\" text").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

Json valueOf(const Json& copy, const char* key)
{
    if (!copy.is_object())
        return nullptr;
    const auto it = copy.find(key);
    // A missing key yields a JSON null, just as a non-object copy does, so an envelope built from
    // it holds null for that field.
    return it == copy.end() ? Json() : *it;
}

} // namespace

const QString SyncService::kPasswordMismatchMessage = QStringLiteral(
    "Your local vault uses a different master password than your cloud vault. Please use the same master "
    "password on all devices to sync.\n\nTo fix this:\n1. Delete your local vault\n2. Log in again and "
    "restore from cloud\n3. Or overwrite cloud vault with local vault");

SyncService& SyncService::instance()
{
    static auto* service = new SyncService; // lives for the whole process
    return *service;
}

SyncService::SyncService() = default;

QCoro::Task<QString> SyncService::accessToken()
{
    // The account client's token: the stored one, renewed first when it has expired.
    const std::optional<QString> token = co_await AuthService::instance()._setupInterceptors();
    if (!token)
        throw AppError::plain(QStringLiteral("Not authenticated"));
    co_return *token;
}

QCoro::Task<CloudHttp::Reply> SyncService::send(QByteArray method, QString path, std::optional<Json> body,
                                                QString token)
{
    CloudHttp::Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.bearerToken = std::move(token);
    co_return co_await CloudHttp::send(m_network, std::move(request));
}

QCoro::Task<bool> SyncService::uploadVault()
{
    // The token is fetched before the file is checked, so a signed-out user fails with "Not
    // authenticated" even when there is no local vault.
    QString token = co_await accessToken();
    const QString path = co_await VaultService::instance().getVaultFile();
    if (!QFileInfo::exists(path))
        throw AppError::plain(QStringLiteral("No local vault found"));

    const VaultEnvelope file = VaultEnvelope::parse(VaultFile::readAll(path));
    Json body = Json::object();
    // The vault file's "data" field is sent under the name "encryptedData", the same name the
    // downloaded copy uses.
    body["encryptedData"] = file.data;
    body["salt"] = file.salt;
    body["version"] = file.version;

    const CloudHttp::Reply reply =
        co_await send("POST", QStringLiteral("/sync/upload"), std::move(body), std::move(token));
    if (isReply(reply, 200))
        co_return true;
    throw replyError(reply, QStringLiteral("Upload failed"));
}

QCoro::Task<bool> SyncService::uploadIfSignedIn()
{
    const bool signedIn = co_await AuthService::instance().isLoggedIn();
    if (!signedIn)
        co_return false;
    const bool uploaded = co_await uploadVault();
    co_return uploaded;
}

QCoro::Task<std::optional<Json>> SyncService::downloadVault()
{
    QString token = co_await accessToken();
    const CloudHttp::Reply reply =
        co_await send("GET", QStringLiteral("/sync/download"), std::nullopt, std::move(token));
    // A 404 means the account has no cloud copy. A 200 whose body is not a JSON object falls
    // through to the error, like any other status.
    if (isReply(reply, 404))
        co_return std::nullopt;
    if (isReply(reply, 200) && reply.json && reply.json->is_object())
        co_return *reply.json;
    throw replyError(reply, QStringLiteral("Download failed"));
}

QCoro::Task<bool> SyncService::deleteCloudVault()
{
    QString token = co_await accessToken();
    const CloudHttp::Reply reply = co_await send("DELETE", QStringLiteral("/sync/forgot-master-password"),
                                                 std::nullopt, std::move(token));
    if (isReply(reply, 404))
        co_return false;
    if (isReply(reply, 200))
        co_return true;
    throw replyError(reply, QStringLiteral("Failed to delete vault"));
}

QCoro::Task<> SyncService::sync()
{
    if (!VaultService::instance().isUnlocked())
        throw AppError::plain(QStringLiteral("Vault is locked"));
    std::optional<Json> copy = co_await downloadVault();
    if (!copy) {
        co_await uploadVault();
        co_return;
    }
    co_await _mergeCloudCopy(std::move(*copy));
}

QCoro::Task<> SyncService::_mergeCloudCopy(Json copy)
{
    try {
        co_await mergeCopy(std::move(copy), std::nullopt);
    } catch (const PasswordMismatchException&) {
        // Rethrown before the std::exception handler so its text is not tested and wrapped a
        // second time.
        throw;
    } catch (const VaultModified&) {
        throw; // a changed cloud copy is not a password question
    } catch (const std::exception& error) {
        // Example: a version-2 copy under another password fails in decryptText with "Incorrect
        // password". That matches a fragment, so the error leaves here as
        // PasswordMismatchException.
        if (_looksLikePasswordMismatch(errorText(error)))
            throw PasswordMismatchException(kPasswordMismatchMessage);
        throw;
    }
}

QCoro::Task<> SyncService::mergeCopy(Json copy, std::optional<QString> password)
{
    auto& vault = VaultService::instance();
    // textOf throws before any decryption when either field is missing, so a malformed copy
    // changes nothing locally.
    std::string data = textOf(copy, "encryptedData").toStdString();
    std::string salt = textOf(copy, "salt").toStdString();
    const Json version = valueOf(copy, "version");
    const std::string text =
        co_await vault.decryptVaultData(std::move(data), std::move(salt), version, password);
    Json cloud = JsonUtil::parse(text);
    if (!cloud.is_object())
        throw AppError::format(QStringLiteral("The cloud vault is not a JSON object"));

    Json* local = vault.document();
    if (!local)
        throw AppError::plain(QStringLiteral("Local vault is empty"));
    // The merge changes the held document in place; the file on disk is only rewritten by the save
    // or rekey below.
    _mergeVaults(*local, std::move(cloud));
    // The merged vault keeps the higher cipher version of the two, and a password taken from the cloud
    // copy becomes the local one; either way the local file is written again under a new salt.
    const int cloudVersion = VaultCipher::versionOf(version);
    // Example: a version-2 cloud copy, a version-1 local vault and no password give version 2 > 1,
    // so the vault is rekeyed to 2. Both at 1 with no password means a plain save. With a password
    // the rekey always runs, at the higher of the two versions.
    if (const int version = std::max(cloudVersion, vault.vaultVersion());
        password || version > vault.vaultVersion())
        co_await vault.rekeyVault(version, password);
    else
        co_await vault.saveVault();
    // This uploads the file just written, so the cloud copy becomes the merged vault.
    co_await uploadVault();
}

QCoro::Task<bool> SyncService::syncWithNewPassword(QString password)
{
    if (!VaultService::instance().isUnlocked())
        throw AppError::plain(QStringLiteral("Vault is locked"));
    std::optional<Json> copy = co_await downloadVault();
    if (!copy)
        throw AppError::plain(QStringLiteral("No vault found"));
    try {
        // Unlike in sync, a failure here is not turned into a mismatch exception: a wrong-key text
        // means the given password does not open the copy either.
        co_await mergeCopy(std::move(*copy), password);
    } catch (const VaultModified&) {
        throw;
    } catch (const std::exception& error) {
        // Nothing was merged or written when the copy does not open.
        if (_looksLikePasswordMismatch(errorText(error)))
            co_return false;
        throw;
    }
    co_return true;
}

bool SyncService::_looksLikePasswordMismatch(const QString& errorText)
{
    // These fragments are matched against the lowercased text, so each must be written in lower
    // case.
    static const std::array<QLatin1String, 7> fragments = {
        QLatin1String("invalid encrypted data format"),
        QLatin1String("incorrect password"),
        QLatin1String("invalid pad"),
        QLatin1String("corrupted block"),
        QLatin1String("invalid argument"),
        QLatin1String("formatexception"),
        QLatin1String("padding"),
    };
    const QString lower = errorText.toLower();
    for (const QLatin1String& fragment : fragments) {
        if (lower.contains(fragment))
            return true;
    }
    return false;
}

void SyncService::_mergeVaults(Json& local, const Json& cloud)
{
    VaultMerge::mergeVaults(local, cloud);
}

void SyncService::_mergeVaults(Json& local, Json&& cloud)
{
    VaultMerge::mergeVaults(local, std::move(cloud));
}

Json SyncService::_mergeDeletedIds(const Json* local, const Json* cloud)
{
    return VaultMerge::mergeDeletedIds(local, cloud);
}

QCoro::Task<std::optional<QString>> SyncService::writeCloudCopyAsVaultFile(Json copy)
{
    const QString path = co_await VaultService::instance().getVaultFile();

    Json envelope = Json::object();
    envelope["salt"] = valueOf(copy, "salt");
    // The copy's "encryptedData" is stored under "data", the name the vault file uses and
    // uploadVault reads back.
    envelope["data"] = valueOf(copy, "encryptedData");
    envelope["version"] = valueOf(copy, "version");
    envelope["createdAt"] = valueOf(copy, "createdAt");
    envelope["lastModified"] = valueOf(copy, "lastModified");
    const QByteArray content = QByteArray::fromStdString(JsonUtil::compact(envelope));

    // A file that already holds this very copy (a second attempt after a wrong password) is not
    // backed up again.
    std::optional<QString> backup;
    // The comparison is byte by byte, so any difference, even in lastModified, leads to a backup.
    // If moveAside throws, the vault file stays and nothing is written.
    if (QFileInfo::exists(path) && VaultFile::readAll(path) != content)
        backup = VaultBackups::moveAside(path);
    VaultFile::writeAtomically(path, content);
    co_return backup;
}
