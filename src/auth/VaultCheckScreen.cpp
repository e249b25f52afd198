#include "VaultCheckScreen.h"

#include "app/Navigator.h"
#include "app/Routes.h"
#include "services/VaultService.h"

void VaultCheckScreen::initState()
{
    _checkVault();
}

QCoro::Task<> VaultCheckScreen::_checkVault()
{
    // When the vault's directory cannot be made, the setup screen reports the failure as it tries to
    // create the vault there.
    const auto exists = co_await attempt(VaultService::instance().vaultExists());
    if (!exists.shown())
        co_return;
    navigatorKey().replace(exists.valueOr(false) ? Routes::unlock : Routes::setup);
}
