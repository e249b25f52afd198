#pragma once

#include "app/PageController.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

// The vault gate: a loading screen that asks once whether the vault file exists and replaces itself
// with the unlock screen when it does and with the setup screen when it does not.
class VaultCheckScreen : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(VaultCheckScreenController)

public:
    using PageController::PageController;

    void initState() override;
    QCoro::Task<> _checkVault();
};
