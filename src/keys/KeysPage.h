#pragma once

#include "app/PageController.h"
#include "core/JsonBox.h"

#include <QCoroTask>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

struct ConfirmOptions;

// The Keys tab: the vault's SSH keys, the key editor to add one, and deletion with a confirmation.
class KeysPage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(KeysPageController)
    Q_PROPERTY(QVariantList keys READ keyList NOTIFY keysChanged)

public:
    using PageController::PageController;

    static ConfirmOptions deleteDialog();

    void initState() override
    {
        _loadKeys();
        _registerSyncListener();
    }
    // After the first frame, registers _loadKeys with the sync bubble on screen (removed when this
    // screen goes), so a sync reloads the list.
    void _registerSyncListener();

    const Json& keys() const { return *m_keys; }
    // For the view: {id, title, keyType} per key; the key text and passphrase are never shown.
    QVariantList keyList() const;

    Q_INVOKABLE void _loadKeys();
    Q_INVOKABLE void deleteKey(const QString& id) { _deleteKey(id); }
    Q_INVOKABLE void addKey() { _addKey(); }

    QCoro::Task<> _deleteKey(QString id);
    QCoro::Task<> _addKey();

Q_SIGNALS:
    void keysChanged();

private:
    JsonBox m_keys = JsonBox::array();
};
