/*
 * Delays handing out a drag's file address until the download into its folder settles. For
 * text/uri-list requests, retrieveData runs a nested event loop. The loop quits when the queue
 * reports no transfer under the folder, when the queue is destroyed, or when the time limit runs
 * out.
 */
#include "DragOutMimeData.h"

#include "TransferQueue.h"

#include <QEventLoop>
#include <QTimer>

DragOutMimeData::DragOutMimeData(const QUrl& localCopy, const QString& folder, TransferQueue* transfers)
    : m_folder(folder), m_transfers(transfers)
{
    setUrls({localCopy});
}

QVariant DragOutMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType == QLatin1String("text/uri-list"))
        waitForDownload();
    return QMimeData::retrieveData(mimeType, type);
}

void DragOutMimeData::waitForDownload() const
{
    // When no download is running under the folder, the address is returned at once without
    // starting a loop.
    if (!m_transfers || !m_transfers->busyUnder(m_folder))
        return;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto check = [&] {
        if (!m_transfers || !m_transfers->busyUnder(m_folder))
            loop.quit();
    };
    QObject::connect(m_transfers, &QAbstractItemModel::dataChanged, &loop, check);
    QObject::connect(m_transfers, &TransferQueue::activeChanged, &loop, check);
    QObject::connect(m_transfers, &QObject::destroyed, &loop, &QEventLoop::quit);
    // Once waitLimitMs has passed, the address is returned even if the file is still incomplete.
    limit.start(waitLimitMs);
    loop.exec();
}
