/*
 * Keeps the whole listing in m_all and builds the visible rows in m_shown from it. Every change to
 * the listing, the sort column or the hidden-file setting ends in rebuild(), which resets the
 * model, drops dot-names unless shown, and sorts folders before the rest. data() then formats each
 * shown row for the QML roles.
 */
#include "RemoteFileModel.h"

#include "terminal/ForwardStatusText.h"

#include <QCollator>
#include <QDateTime>
#include <algorithm>

void RemoteFileModel::setEntries(QList<RemoteEntry> entries)
{
    m_all = std::move(entries);
    rebuild();
}

void RemoteFileModel::sortBy(Column column)
{
    // The current column flips its order, and any other column starts ascending. For example, Name
    // ascending then sortBy(Name) gives descending, and sortBy(Size) after that gives ascending.
    m_ascending = column == m_column ? !m_ascending : true;
    m_column = column;
    Q_EMIT sortChanged();
    rebuild();
}

void RemoteFileModel::setShowHidden(bool show)
{
    if (show == m_showHidden)
        return;
    m_showHidden = show;
    Q_EMIT showHiddenChanged();
    rebuild();
}

int RemoteFileModel::rowOf(const QString& name) const
{
    // Searches the shown rows only, so an entry hidden by the dot filter gives -1.
    for (int row = 0; row < m_shown.size(); ++row) {
        if (m_shown.at(row).name == name)
            return row;
    }
    return -1;
}

void RemoteFileModel::rebuild()
{
    // The old count is kept so countChanged fires only when the number of rows actually differs.
    const int before = int(m_shown.size());
    beginResetModel();
    m_shown.clear();
    for (const RemoteEntry& entry : std::as_const(m_all)) {
        if (m_showHidden || !entry.name.startsWith(QLatin1Char('.')))
            m_shown.append(entry);
    }
    // Numeric mode puts "file2" before "file10", and case is ignored.
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Gives a three-way result; a tie in size, time or permissions falls through to the name, so
    // two files of equal size still order by name.
    const auto byColumn = [&](const RemoteEntry& a, const RemoteEntry& b) -> int {
        switch (m_column) {
        case Column::Size:
            if (a.size != b.size)
                return a.size < b.size ? -1 : 1;
            break;
        case Column::Modified:
            if (a.modified != b.modified)
                return a.modified < b.modified ? -1 : 1;
            break;
        case Column::Permissions:
            if (a.permissions != b.permissions)
                return a.permissions < b.permissions ? -1 : 1;
            break;
        case Column::Name:
            break;
        }
        return collator.compare(a.name, b.name);
    };
    // Folders come first in both directions, because only the inner order is reversed when
    // descending. stable_sort keeps listing order for names the collator calls equal.
    std::stable_sort(m_shown.begin(), m_shown.end(), [&](const RemoteEntry& a, const RemoteEntry& b) {
        if (a.isFolder() != b.isFolder())
            return a.isFolder();
        const int order = byColumn(a, b);
        return m_ascending ? order < 0 : order > 0;
    });
    endResetModel();
    if (before != m_shown.size())
        Q_EMIT countChanged();
}

int RemoteFileModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant RemoteFileModel::data(const QModelIndex& index, int role) const
{
    // A row past the end gives an empty QVariant rather than reading out of range.
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const RemoteEntry& entry = m_shown.at(index.row());
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return entry.name;
    case IsFolderRole:
        return entry.isFolder();
    case IsLinkRole:
        return entry.kind == RemoteEntry::Kind::Link;
    case SizeTextRole:
        // Folders show no size text.
        return entry.isFolder() ? QString() : ForwardStatusText::bytes(entry.size);
    case ModifiedTextRole:
        return QDateTime::fromSecsSinceEpoch(entry.modified).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case PermissionsRole:
        return entry.permissionText();
    default:
        return {};
    }
}

QHash<int, QByteArray> RemoteFileModel::roleNames() const
{
    return {{NameRole, "name"},         {IsFolderRole, "isFolder"},         {IsLinkRole, "isLink"},
            {SizeTextRole, "sizeText"}, {ModifiedTextRole, "modifiedText"}, {PermissionsRole, "permissions"}};
}
