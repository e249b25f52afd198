#pragma once

#include "app/PageController.h"
#include "core/JsonBox.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

struct ConfirmOptions;

// The Hosts tab: the vault's hosts, narrowed to one label by the chips; a tap opens the terminal, the
// editor adds and edits, the tile's menu deletes.
class HostsPage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(HostsPageController)
    Q_PROPERTY(QStringList labels READ labels NOTIFY hostsChanged)
    Q_PROPERTY(QString selectedLabel READ selectedLabel NOTIFY hostsChanged)
    Q_PROPERTY(QVariantList filteredHosts READ filteredHostList NOTIFY hostsChanged)
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY sessionCountChanged)

public:
    static inline const QString allLabel = QStringLiteral("All");

    explicit HostsPage(QObject* parent = nullptr);

    static QUrl terminalPageUrl();
    static ConfirmOptions deleteDialog(const QString& hostName);
    // The name a tile shows.
    static QString displayName(const Json& host);

    void initState() override
    {
        _loadHosts();
        _registerSyncListener();
    }
    // After the first frame, registers _loadHosts with the sync bubble on screen (removed when this
    // screen goes), so a sync reloads the list.
    void _registerSyncListener();

    const Json& hosts() const { return *m_hosts; }
    QStringList labels() const { return m_labels; }
    QString selectedLabel() const { return m_selectedLabel; }
    // The hosts of the selected label, in vault order ("All": every host).
    Json filteredHosts() const;
    // For the view: {id, name, address, index} per shown host, `index` being its place in hosts().
    QVariantList filteredHostList() const;

    // Reloads hosts and labels from the vault; the selected label stays.
    Q_INVOKABLE void _loadHosts();
    Q_INVOKABLE void selectLabel(const QString& label);

    // The terminal sessions that run while this screen is in front of them.
    int sessionCount() const;
    // Shows the terminal screen with those sessions.
    Q_INVOKABLE void showSessions();

    // The tile actions, by the host's place in hosts(). Opening a host adds a session to the running ones.
    Q_INVOKABLE void openHost(int index);
    Q_INVOKABLE void editHost(int index) { _editHost(index); }
    Q_INVOKABLE void deleteHost(int index) { _showDeleteConfirmation(index); }
    Q_INVOKABLE void addHost() { _addHost(); }
    // The add menu's "Import from SSH config".
    Q_INVOKABLE void importSshConfig() { _importSshConfig(); }

    QCoro::Task<> _editHost(int index);
    QCoro::Task<> _addHost();
    // Opens the import sheet; the list is reloaded when it closes, however it closes.
    QCoro::Task<> _importSshConfig();
    QCoro::Task<> _showDeleteConfirmation(int index);

Q_SIGNALS:
    void hostsChanged();
    void sessionCountChanged();

private:
    static QCoro::Task<> deleteQuietly(QString id);
    QCoro::Task<> openEditor(QVariantMap args);

    JsonBox m_hosts = JsonBox::array();
    QStringList m_labels{allLabel};
    QString m_selectedLabel = allLabel;
};
