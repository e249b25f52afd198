#pragma once

#include "terminal/SftpClient.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

// The entries of one remote folder for the files panel: folders (and links to folders) first, then the
// rest, each group sorted by the chosen column; hidden entries (".name") only when shown.
class RemoteFileModel : public QAbstractListModel
{
    Q_OBJECT
    QML_NAMED_ELEMENT(RemoteFileModel)
    QML_UNCREATABLE("made by the files panel")
    Q_PROPERTY(Column sortColumn READ sortColumn NOTIFY sortChanged)
    Q_PROPERTY(bool ascending READ ascending NOTIFY sortChanged)
    Q_PROPERTY(bool showHidden READ showHidden WRITE setShowHidden NOTIFY showHiddenChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum class Column
    {
        Name,
        Size,
        Modified,
        Permissions
    };
    Q_ENUM(Column)

    enum Role
    {
        NameRole = Qt::UserRole + 1,
        IsFolderRole,
        IsLinkRole,
        SizeTextRole,
        ModifiedTextRole,
        PermissionsRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setEntries(QList<RemoteEntry> entries);
    const RemoteEntry& entryAt(int row) const { return m_shown.at(row); }
    // The row of the entry with the name, or -1.
    Q_INVOKABLE int rowOf(const QString& name) const;

    // Sorts by the column; the column already sorted by turns its order around.
    Q_INVOKABLE void sortBy(Column column);
    Column sortColumn() const { return m_column; }
    bool ascending() const { return m_ascending; }
    bool showHidden() const { return m_showHidden; }
    void setShowHidden(bool show);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void sortChanged();
    void showHiddenChanged();
    void countChanged();

private:
    void rebuild();

    QList<RemoteEntry> m_all;
    QList<RemoteEntry> m_shown;
    Column m_column = Column::Name;
    bool m_ascending = true;
    bool m_showHidden = false;
};
