/*
 * Adapts the vault service to the SSH code: key and jump-host records are looked up by id, and the
 * trusted host keys are read, added and removed through one shared KnownHostStore that forwards
 * each call to the vault.
 */
#include "VaultSshStores.h"

#include "core/AppError.h"
#include "services/VaultService.h"

#include <nlohmann/json.hpp>

namespace {

class VaultKnownHosts : public KnownHostStore
{
public:
    std::optional<Json> lookup(const QString& hostId) const override
    {
        const VaultService& vault = VaultService::instance();
        // A locked vault throws here rather than returning none, so a missing entry is never
        // confused with an unreadable one.
        if (!vault.isUnlocked())
            throw AppError::plain(QStringLiteral("Vault is locked"));
        return vault.getKnownHost(hostId);
    }
    QCoro::Task<> trust(const QString& hostId, Json entry) override
    {
        return VaultService::instance().addKnownHost(hostId, std::move(entry));
    }
    QCoro::Task<> remove(const QString& hostId) override
    {
        return VaultService::instance().removeKnownHost(hostId);
    }
};

} // namespace

namespace VaultSshStores {

std::optional<Json> keyRecord(const QString& keyId)
{
    return VaultService::instance().getSshKeyById(keyId);
}

std::optional<Json> hostRecord(const QString& hostId)
{
    const std::string wanted = hostId.toStdString();
    for (const Json& host : VaultService::instance().getHosts()) {
        // Entries that are not objects, or have no "id", are skipped.
        if (host.is_object() && host.contains("id") && host["id"] == wanted)
            return host;
    }
    return std::nullopt;
}

std::shared_ptr<KnownHostStore> knownHosts()
{
    // Built on the first call; every later call returns this same store.
    static const auto store = std::make_shared<VaultKnownHosts>();
    return store;
}

} // namespace VaultSshStores
