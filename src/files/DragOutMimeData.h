#pragma once

#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QUrl>

class TransferQueue;

// What a row dragged out of the files panel carries: the address (text/uri-list) of the local copy its
// download is making in a folder of its own. The drop target asks for the address when the drop happens;
// until the download into that folder is over (or `waitLimitMs` has passed: a target gives up waiting
// after a few seconds), the answer waits, with the event loop running, so the target does not go
// looking for a file that is not there yet.
class DragOutMimeData : public QMimeData
{
    Q_OBJECT

public:
    static constexpr int waitLimitMs = 4000;

    DragOutMimeData(const QUrl& localCopy, const QString& folder, TransferQueue* transfers);

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    void waitForDownload() const;

    QString m_folder;
    QPointer<TransferQueue> m_transfers;
};
