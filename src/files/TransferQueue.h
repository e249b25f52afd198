#pragma once

#include "terminal/SftpCall.h"
#include "terminal/SftpFileCopy.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class SshSession;

// The files panel's transfers, one after another over the session's SFTP client: each with its progress
// (bytes, rate, time left), a cancel, and its error in words. A destination that exists already asks
// Replace / Skip / Keep both (conflictName is the name in question), and the answer can hold for the
// rest of the queue. Folders go recursively: their folders are made on the other side, their files queued.
class TransferQueue : public QAbstractListModel
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TransferQueue)
    QML_UNCREATABLE("made by the files panel")
    Q_PROPERTY(QString conflictName READ conflictName NOTIFY conflictChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    enum class State
    {
        Queued,
        Asking,
        Running,
        Done,
        Failed,
        Cancelled,
        Skipped
    };
    enum class Answer
    {
        Replace,
        Skip,
        KeepBoth
    };
    Q_ENUM(Answer)

    enum Role
    {
        NameRole = Qt::UserRole + 1,
        UploadRole,
        StateRole,
        ProgressRole,
        BytesTextRole,
        RateTextRole,
        TimeLeftTextRole,
        ErrorRole,
    };

    // How far a copy goes in one turn of the session's loop, and how often progress is shown.
    static constexpr qint64 sliceBytes = 4 * 1024 * 1024;
    static constexpr int progressIntervalMs = 100;

    using SessionSource = std::function<SshSession*()>;
    explicit TransferQueue(SessionSource session, QObject* parent = nullptr);
    ~TransferQueue() override;

    // Queues a local file or folder (recursively) for the remote folder.
    void addUpload(const QString& localPath, const QString& remoteFolder);
    // Queues a remote file or folder (recursively) for the local folder.
    void addDownload(const QString& remotePath, bool isFolder, const QString& localFolder);

    Q_INVOKABLE void cancel(int row);
    // Answers the open conflict; with `applyToAll`, the answer holds for the conflicts still to come.
    Q_INVOKABLE void answer(Answer answer, bool applyToAll);
    // Drops the finished, failed, cancelled and skipped entries.
    Q_INVOKABLE void clearFinished();
    // Fails everything not over (the session is going).
    void cancelAll();
    // The temporary names of the uploads that failed or were cut off by the end of the session since the
    // last call: where the session could not remove them, they are still on the server.
    QStringList takeUnfinishedUploads();

    QString conflictName() const;
    // Something is being copied, asked, or a folder to download is being listed.
    bool active() const { return m_runningId != 0 || m_askingId != 0 || m_listing > 0; }
    // A download into `localFolder` (or below it) is queued, running, asked about, or being listed.
    bool busyUnder(const QString& localFolder) const;
    State stateAt(int row) const { return m_items.at(row).state; }
    QString errorAt(int row) const { return m_items.at(row).error; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void conflictChanged();
    void countChanged();
    void activeChanged();
    // An upload into the remote folder has finished (the panel lists it again).
    void uploaded(const QString& remoteFolder);

private:
    struct Item
    {
        quint64 id = 0;
        SftpFileCopy::Direction direction = SftpFileCopy::Direction::Upload;
        bool makeFolder = false; // only makes the destination folder (part of a folder upload)
        QString local;
        QString remote;
        State state = State::Queued;
        std::optional<Answer> answer; // how an existing destination is treated
        qint64 done = 0;
        qint64 total = 0;
        QString error;
        QElapsedTimer clock;
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };

    void append(Item item);
    void startNext();
    void checkDestination(Item& item);
    void resolve(quint64 id, bool exists);
    void apply(Item& item, Answer answer);
    void start(Item& item, bool replace);
    void finish(quint64 id, State state, const QString& error = QString());
    void progress(quint64 id, qint64 done, qint64 total);
    Item* find(quint64 id);
    void changed(const Item& item);
    void setActive(quint64 runningId, quint64 askingId);
    void setListing(int listing);

    SessionSource m_session;
    std::shared_ptr<ReplyChannel> m_replies;
    QList<Item> m_items;
    quint64 m_nextId = 1;
    quint64 m_runningId = 0; // the entry being copied (or checked)
    quint64 m_askingId = 0;  // the entry whose conflict is asked
    int m_listing = 0;       // folders to download whose trees are being listed
    std::optional<Answer> m_answerForAll;
    QStringList m_unfinishedUploads;
};
