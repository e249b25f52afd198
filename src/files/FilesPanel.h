#pragma once

#include "RemoteFileModel.h"
#include "TransferQueue.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QMimeData;
class SshSession;
class ReplyChannel;
class TerminalTab;

// The files panel beside a terminal session: browses the remote side over the session's SFTP client
// (starting in the remote user's home folder), renames, deletes, makes folders, and moves files both ways
// through its TransferQueue. Downloads go to one folder per session (~/Downloads until another is
// picked). Nothing here waits for the network: every call runs on the session's worker and answers here.
class FilesPanel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(FilesPanelController)
    QML_UNCREATABLE("made by a terminal tab")
    Q_PROPERTY(QString path READ path NOTIFY pathChanged)
    Q_PROPERTY(RemoteFileModel* entries READ entries CONSTANT)
    Q_PROPERTY(TransferQueue* transfers READ transfers CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString downloadFolder READ downloadFolder NOTIFY downloadFolderChanged)
    Q_PROPERTY(bool followTerminal READ followTerminal WRITE setFollowTerminal NOTIFY followTerminalChanged)

public:
    explicit FilesPanel(TerminalTab* tab);
    ~FilesPanel() override;

    QString path() const { return m_path; }
    RemoteFileModel* entries() { return &m_entries; }
    TransferQueue* transfers() { return &m_transfers; }
    bool loading() const { return m_loading; }
    // Why the last listing failed ("Permission denied"), or empty.
    QString error() const { return m_error; }
    QString downloadFolder() const { return m_downloadFolder; }
    // Whether the panel goes to the shell's folder each time the shell reports one (OSC 7). Only
    // reports naming this session's host count: no host, "localhost", the host name connected to, or
    // the name the remote gives itself (`uname -n`, asked once per connection). A report naming any
    // other host (a shell on a machine reached from the remote one) is ignored, and so is every
    // named host while the remote's own name cannot be learned.
    bool followTerminal() const { return m_follow; }
    void setFollowTerminal(bool follow);

    // Lists the home folder the first time, nothing after.
    Q_INVOKABLE void open();
    // Goes to the folder (absolute, or relative to the one shown); on failure the listing stays.
    Q_INVOKABLE void goTo(const QString& path);
    Q_INVOKABLE void goUp();
    Q_INVOKABLE void refresh();
    // A double-click: a folder (or a link to one) is entered.
    Q_INVOKABLE void activate(int row);
    // The remote path of the entry in the row.
    Q_INVOKABLE QString pathOf(int row) const;
    Q_INVOKABLE void copyPath(int row);
    // Ask for a name (or a confirmation) in a dialog, then act.
    Q_INVOKABLE void newFolder();
    Q_INVOKABLE void renameEntry(int row);
    Q_INVOKABLE void removeEntry(int row);
    // Files and folders of this machine (file: addresses) into the folder shown.
    Q_INVOKABLE void upload(const QList<QUrl>& urls);
    Q_INVOKABLE void download(int row);
    Q_INVOKABLE void setDownloadFolder(const QUrl& folder);
    // Drags the entry out of the window: its download starts into a folder of its own under the
    // cache, and the drag carries that local copy's address to wherever it is dropped. Returns once
    // the drag is over.
    Q_INVOKABLE void dragOut(int row);
    // The download and the data of such a drag, without the drag (null when there is no entry or no
    // session); the caller owns it.
    QMimeData* startDragOut(int row);
    // Where drags out put their copies; a folder older than a day is removed when a drag starts.
    static QString dragOutFolder();

Q_SIGNALS:
    void pathChanged();
    void loadingChanged();
    void errorChanged();
    void downloadFolderChanged();
    void followTerminalChanged();

private:
    SshSession* session() const;
    // "user@host:port" of the tab's host record.
    QString hostId() const;
    void list(const QString& path);
    void setLoading(bool loading);
    void setError(const QString& error);
    // Runs `work` on the worker; on success lists the folder again, on failure shows the reason.
    template <typename Work> void change(Work work);
    QCoro::Task<> askNewFolder();
    QCoro::Task<> askRename(QString from, QString name);
    QCoro::Task<> askRemove(QString path, QString name, bool folder);
    QString resolved(const QString& path) const;
    // Goes to the shell's folder when following and the report names this session's host.
    void followShell();
    QCoro::Task<> learnRemoteName();

    QPointer<TerminalTab> m_tab;
    std::shared_ptr<ReplyChannel> m_replies;
    RemoteFileModel m_entries;
    TransferQueue m_transfers;
    QString m_path;
    QString m_error;
    QString m_downloadFolder;
    bool m_opened = false;
    bool m_wasOpened = false; // opened on an earlier connection of the tab
    bool m_follow = false;
    // The remote's own name (for OSC 7 reports naming it): not asked yet, being asked, or what came
    // back (empty when the remote would not say).
    enum class RemoteName
    {
        Unknown,
        Asking,
        Known
    } m_remoteNameState = RemoteName::Unknown;
    QString m_remoteName;
    bool m_loading = false;
    quint64 m_listing = 0; // the newest listing asked for; older answers are dropped
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
