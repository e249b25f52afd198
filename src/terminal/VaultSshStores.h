#pragma once

#include "core/Json.h"
#include "terminal/KnownHostStore.h"

#include <QString>
#include <memory>
#include <optional>

// The vault behind the SSH sessions: the key records they log in with, the jump hosts they go through,
// and the host keys the user trusted (the vault's "knownHosts").
namespace VaultSshStores {

// The key record stored under the id; none when there is none or the vault is locked.
std::optional<Json> keyRecord(const QString& keyId);
// The host record stored under the id (a jump host); none when there is none or the vault is locked.
std::optional<Json> hostRecord(const QString& hostId);
// The vault's trusted host keys; reading them fails while the vault is locked.
std::shared_ptr<KnownHostStore> knownHosts();

} // namespace VaultSshStores
