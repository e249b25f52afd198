#include "VaultCheckScreen.h"

#include "app/Navigator.h"
#include "services/VaultService.h"

#include <QPointer>

void VaultCheckScreen::initState()
{
    _checkVault();
}

QCoro::Task<> VaultCheckScreen::_checkVault()
{
    QPointer<VaultCheckScreen> self(this);
    bool exists = false;
    try {
        exists = co_await VaultService::instance().vaultExists();
    } catch (const std::exception&) {
        // The vault's directory cannot be made: the setup screen reports the failure when it tries to
        // create the vault there.
        exists = false;
    }
    if (!self || !isMounted())
        co_return;
    navigatorKey().replace(exists ? QStringLiteral("/unlock") : QStringLiteral("/setup"));
}
