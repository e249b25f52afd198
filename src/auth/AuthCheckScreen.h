#pragma once

#include "app/PageController.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

// The first screen: a loading screen that decides once where the user goes. Not signed in: the account
// screen. Signed in: the stored session is validated with the cloud service; a rejected session signs
// out and deletes the local vault, any other failure (offline, server error) keeps both, and the user
// goes on to unlock or create the vault.
class AuthCheckScreen : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AuthCheckScreenController)

public:
    using PageController::PageController;

    void initState() override;
    QCoro::Task<> _checkAuth();

    // Whether a failure of validateAndRefreshSession means the cloud service refused the session
    // (as opposed to giving no verdict).
    static bool isRejection(const QString& errorText);
};
