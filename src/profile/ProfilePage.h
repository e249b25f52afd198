#pragma once

#include "app/Dialogs.h"
#include "app/PageController.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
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
    // "Standard (version 1)" or "Strong (version 2)"; Upgrade is offered while it is version 1.
    Q_PROPERTY(QString vaultEncryptionText READ vaultEncryptionText NOTIFY vaultVersionChanged)
    Q_PROPERTY(bool canUpgradeEncryption READ canUpgradeEncryption NOTIFY vaultVersionChanged)
    // When the vault locks on this device (LockSettings).
    Q_PROPERTY(
        bool lockOnScreenSaver READ lockOnScreenSaver WRITE setLockOnScreenSaver NOTIFY lockSettingsChanged)
    Q_PROPERTY(
        bool lockOnSessionLock READ lockOnSessionLock WRITE setLockOnSessionLock NOTIFY lockSettingsChanged)
    Q_PROPERTY(bool lockBeforeSleep READ lockBeforeSleep WRITE setLockBeforeSleep NOTIFY lockSettingsChanged)
    Q_PROPERTY(
        int inactivityMinutes READ inactivityMinutes WRITE setInactivityMinutes NOTIFY lockSettingsChanged)
    Q_PROPERTY(QList<int> inactivityChoices READ inactivityChoices CONSTANT)

public:
    using PageController::PageController;

    static ConfirmOptions deleteAccountDialog();
    // The master password question of Upgrade and of Restore from backup (one masked field).
    static ConfirmOptions upgradeDialog();
    static ConfirmOptions restoreBackupDialog(const QString& fileName);

    void initState() override;

    std::optional<QString> email() const { return m_email; }
    QString emailText() const { return m_email.value_or(QStringLiteral("Unknown")); }
    static QString serverText();
    static QString serverNote() { return QStringLiteral("To use another server, sign out first."); }
    static bool boldIsBright();
    void setBoldIsBright(bool on);
    static QString vaultEncryptionText();
    static bool canUpgradeEncryption();
    static bool lockOnScreenSaver();
    static void setLockOnScreenSaver(bool on);
    static bool lockOnSessionLock();
    static void setLockOnSessionLock(bool on);
    static bool lockBeforeSleep();
    static void setLockBeforeSleep(bool on);
    static int inactivityMinutes();
    static void setInactivityMinutes(int minutes);
    static QList<int> inactivityChoices();

    Q_INVOKABLE void openSessions();
    Q_INVOKABLE void openSecurity() { _openLink(QStringLiteral("/security")); }
    Q_INVOKABLE void openTerms() { _openLink(QStringLiteral("/terms")); }
    Q_INVOKABLE void openPrivacy() { _openLink(QStringLiteral("/privacy")); }
    Q_INVOKABLE void openSupport();
    Q_INVOKABLE void upgradeEncryption() { _upgradeEncryption(); }
    Q_INVOKABLE void changeMasterPassword();
    // The file dialogs' choices (file URLs).
    Q_INVOKABLE void exportBackup(const QUrl& file) { _exportBackup(file.toLocalFile()); }
    Q_INVOKABLE void restoreBackup(const QUrl& file) { _restoreBackup(file.toLocalFile()); }
    // A name for the exported file: "orvelle-vault-<yyyy-MM-dd>.encrypted".
    Q_INVOKABLE static QString backupFileName();
    Q_INVOKABLE void logout() { _logout(); }
    Q_INVOKABLE void deleteAccount() { _showDeleteAccountDialog(); }

    QCoro::Task<> _loadEmail();
    // Asks the master password, rewrites the vault in version 2 and uploads it when signed in.
    QCoro::Task<> _upgradeEncryption();
    QCoro::Task<> _exportBackup(QString path);
    // Asks the backup's master password, then replaces the local vault with it (the old one is kept).
    QCoro::Task<> _restoreBackup(QString path);
    QCoro::Task<> _logout();
    QCoro::Task<> _showDeleteAccountDialog();
    QCoro::Task<> _deleteAccount();
    // Opens a page of the website; nothing happens when it cannot be opened.
    void _openLink(const QString& path);

Q_SIGNALS:
    void emailChanged();
    void boldIsBrightChanged();
    void vaultVersionChanged();
    void lockSettingsChanged();

private:
    // Runs the account step, then deletes this device's vault and shows the account screen; a failure
    // shows the prefix and the error, and the screen stays.
    QCoro::Task<> leave(QCoro::Task<> accountStep, QString failurePrefix);

    std::optional<QString> m_email;
    bool m_leaving = false; // a sign-out or deletion is under way
};
