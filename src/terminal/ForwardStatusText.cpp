/*
 * Builds the per-rule maps the header reads. Each map pairs a state token for logic with a
 * sentence for display, alongside human-readable byte counts.
 */
#include "ForwardStatusText.h"

#include <QVariantMap>

namespace ForwardStatusText {

QString bytes(qint64 count)
{
    if (count < 1024)
        return QStringLiteral("%1 B").arg(count);
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(count);
    int unit = -1;
    // Divides until the value is below 1024 or the unit is TB. For example, 1536 gives 1.5 after
    // one pass with unit 0, hence "1.5 KB". Counts beyond 1024 TB stay in TB.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QVariantList entries(const QList<ForwardStatus>& statuses)
{
    QVariantList list;
    for (const ForwardStatus& status : statuses) {
        QString state, detail;
        switch (status.state) {
        case ForwardStatus::State::Starting:
            state = QStringLiteral("starting");
            detail = QStringLiteral("Starting");
            break;
        case ForwardStatus::State::Listening:
            state = QStringLiteral("listening");
            detail = QStringLiteral("Listening");
            break;
        case ForwardStatus::State::Failed:
            state = QStringLiteral("failed");
            detail = QStringLiteral("Failed: ") + status.error;
            break;
        }
        // Exactly one connection takes the singular, and zero takes the plural.
        const QString connections = status.connections == 1
                                        ? QStringLiteral("1 connection")
                                        : QStringLiteral("%1 connections").arg(status.connections);
        // traffic joins the count and the bytes: 2 connections with 1536 bytes give "2 connections
        // · 1.5 KB".
        list.append(QVariantMap{
            {QStringLiteral("title"), status.rule.description()},
            {QStringLiteral("state"), state},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("connections"), status.connections},
            {QStringLiteral("traffic"), connections + QStringLiteral(" · ") + bytes(status.bytes)},
        });
    }
    return list;
}

QString summary(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 forward") : QStringLiteral("%1 forwards").arg(count);
}

} // namespace ForwardStatusText
