#pragma once

#include "app/Dialogs.h"
#include "terminal/TerminalPage.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The terminal screen's "Install Public Key on This Host": the vault's keys to choose from; the chosen
// key's public line appended to the remote ~/.ssh/authorized_keys over the current tab's open session
// (AuthorizedKeysInstall); then the offer to make the host sign in with that key from now on.
class InstallKeyPicker : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(InstallKeyPickerController)
    Q_PROPERTY(TerminalPage* page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(QVariantList keys READ keys NOTIFY keysChanged)

public:
    using QObject::QObject;

    TerminalPage* page() const { return m_page; }
    void setPage(TerminalPage* page);
    // {id, title, keyType} per vault key, as loadKeys() found them.
    QVariantList keys() const { return m_keys; }

    static ConfirmOptions switchDialog(const QString& hostName, const QString& keyTitle);

    Q_INVOKABLE void loadKeys();
    Q_INVOKABLE void install(const QString& keyId) { _installKey(keyId); }
    QCoro::Task<> _installKey(QString keyId);

Q_SIGNALS:
    void pageChanged();
    void keysChanged();

private:
    // Asks whether the tab's host should sign in with the key from now on, and stores that answer.
    QCoro::Task<> offerSwitch(QString hostId, QString hostName, QString keyId);

    QPointer<TerminalPage> m_page;
    QVariantList m_keys;
};
