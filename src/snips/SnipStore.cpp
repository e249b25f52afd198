/*
 * Implements the shared snip helpers: record building, filling an empty vault with the default
 * snips, the save checks, grapheme-based field limits and conversion for the views. Overlapping
 * loads coordinate through runningFill: the load that starts a fill publishes a FillGate, and the
 * others wait for its finished signal.
 */
#include "SnipStore.h"

#include "core/Clock.h"
#include "services/VaultService.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <exception>
#include <nlohmann/json.hpp>

namespace SnipStore {

namespace {

// Announces the end of a fill of the default snips to loads that found it running.
class FillGate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

// Set only while a fill runs; later loads wait on it instead of filling again.
FillGate* runningFill = nullptr;

} // namespace

Json makeRecord(const QString& description, const QString& command, bool withUpdatedAt)
{
    const qint64 now = Clock::nowMs();
    Json record = Json::object();
    record["description"] = JsonUtil::toStd(description);
    record["command"] = JsonUtil::toStd(command);
    record["createdAt"] = now;
    if (withUpdatedAt)
        record["updatedAt"] = now;
    return record;
}

QCoro::Task<> addDefaultSnips()
{
    for (const DefaultSnip& snip : defaultSnips) {
        Json record = makeRecord(QString::fromUtf8(snip.description), QString::fromUtf8(snip.command), false);
        co_await VaultService::instance().addSnip(std::move(record));
    }
}

QCoro::Task<Json> loadSnips()
{
    // Rechecked after each wake, because another fill may have begun by the time this load
    // resumes.
    while (runningFill) {
        QPointer<FillGate> gate(runningFill);
        co_await qCoro(gate.data(), &FillGate::finished);
    }
    if (VaultService::instance().getSnips().empty()) {
        auto* gate = new FillGate;
        runningFill = gate;
        std::exception_ptr error;
        try {
            co_await addDefaultSnips();
        } catch (...) {
            error = std::current_exception();
        }
        // Cleared before the signal so that woken loads do not wait on the same gate again, and
        // cleared whether or not the fill threw.
        runningFill = nullptr;
        Q_EMIT gate->finished();
        gate->deleteLater();
        if (error)
            std::rethrow_exception(error);
    }
    Json copy = VaultService::instance().getSnips();
    co_return copy;
}

QString check(const QString& description, const QString& command)
{
    const QString d = description.trimmed();
    const QString c = command.trimmed();
    if (d.isEmpty())
        return QStringLiteral("Please enter a description");
    // These checks count UTF-16 code units, so a description of 20 combined emoji passes the field
    // limit but fails here.
    if (d.size() > descriptionMax)
        return QStringLiteral("Description must be 20 characters or less");
    if (c.isEmpty())
        return QStringLiteral("Please enter a command");
    if (c.size() > commandMax)
        return QStringLiteral("Command must be 500 characters or less");
    return {};
}

int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // For "ab" the finder stops at 1 and then 2, giving 2; an empty text gives 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString firstGraphemes(const QString& text, int max)
{
    if (max <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int end = 0;
    for (int i = 0; i < max; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        end = int(next);
    }
    return text.left(end);
}

QString limitInput(const QString& oldText, const QString& newText, int max)
{
    if (graphemeCount(newText) <= max)
        return newText;
    // With max 20, a field already holding 20 characters refuses a 21st, while a 5-character field
    // receiving a 30-character paste keeps the first 20.
    if (graphemeCount(oldText) >= max)
        return oldText;
    return firstGraphemes(newText, max);
}

QString counterText(const QString& text, int max)
{
    // Counts code units, not graphemes, so a single emoji can show 2 where the field counted 1.
    return QString::number(text.size()) + QLatin1Char('/') + QString::number(max);
}

QVariantList toVariantList(const Json& snips)
{
    QVariantList list;
    if (!snips.is_array())
        return list;
    for (const Json& snip : snips)
        list << JsonUtil::toVariant(snip);
    return list;
}

} // namespace SnipStore

#include "SnipStore.moc"
