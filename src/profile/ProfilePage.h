#pragma once

#include "app/Dialogs.h"
#include "app/PageController.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The profile tab: the account's e-mail address, the device sessions sheet, this device's terminal
// settings, the website's pages, the support address, sign-out and account deletion.
class ProfilePage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ProfilePageController)
    // The signed-in address, or "Unknown" while none is known.
    Q_PROPERTY(QString emailText READ emailText NOTIFY emailChanged)
    // "Server: <host>" for the sync server in use, and how to move to another one.
    Q_PROPERTY(QString serverText READ serverText CONSTANT)
    Q_PROPERTY(QString serverNote READ serverNote CONSTANT)
    // Terminals on this device draw bold text in the colours 0-7 in the bright colours 8-15.
    Q_PROPERTY(bool boldIsBright READ boldIsBright WRITE setBoldIsBright NOTIFY boldIsBrightChanged)

public:
    using PageController::PageController;

    static ConfirmOptions deleteAccountDialog();

    void initState() override { _loadEmail(); }

    std::optional<QString> email() const { return m_email; }
    QString emailText() const { return m_email.value_or(QStringLiteral("Unknown")); }
    static QString serverText();
    static QString serverNote() { return QStringLiteral("To use another server, sign out first."); }
    static bool boldIsBright();
    void setBoldIsBright(bool on);

    Q_INVOKABLE void openSessions();
    Q_INVOKABLE void openSecurity() { _openLink(QStringLiteral("/security")); }
    Q_INVOKABLE void openTerms() { _openLink(QStringLiteral("/terms")); }
    Q_INVOKABLE void openPrivacy() { _openLink(QStringLiteral("/privacy")); }
    Q_INVOKABLE void openSupport();
    Q_INVOKABLE void logout() { _logout(); }
    Q_INVOKABLE void deleteAccount() { _showDeleteAccountDialog(); }

    QCoro::Task<> _loadEmail();
    QCoro::Task<> _logout();
    QCoro::Task<> _showDeleteAccountDialog();
    QCoro::Task<> _deleteAccount();
    // Opens a page of the website; nothing happens when it cannot be opened.
    void _openLink(const QString& path);

Q_SIGNALS:
    void emailChanged();
    void boldIsBrightChanged();

private:
    // Runs the account step, then deletes this device's vault and shows the account screen; a failure
    // shows the prefix and the error, and the screen stays.
    QCoro::Task<> leave(QCoro::Task<> accountStep, QString failurePrefix);

    std::optional<QString> m_email;
    bool m_leaving = false; // a sign-out or deletion is under way
};
