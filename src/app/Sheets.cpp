/*
 * Keeps the sheet stack as a vector, bottom first, and makes each open() a coroutine that waits on
 * its sheet's Waiter. finish() is the one exit for close, dismiss and dismissAll: it erases the
 * entry, emits sheetClosed and openChanged, then stores the result and wakes the waiting
 * coroutine.
 */
#include "Sheets.h"

#include <QCoroSignal>
#include <QQmlEngine>

class Sheets::Waiter : public QObject
{
    Q_OBJECT
public:
    QVariant result;
Q_SIGNALS:
    void closed();
};

Sheets& Sheets::instance()
{
    static auto* sheets = new Sheets; // lives for the whole process
    return *sheets;
}

Sheets* Sheets::create(QQmlEngine*, QJSEngine*)
{
    auto* sheets = &instance();
    // CppOwnership stops the QML engine from deleting the process-wide instance.
    QQmlEngine::setObjectOwnership(sheets, QQmlEngine::CppOwnership);
    return sheets;
}

void Sheets::resetForTesting()
{
    instance().dismissAll();
}

void Sheets::dismissAll()
{
    while (!m_stack.empty())
        close();
}

QCoro::Task<QVariant> Sheets::open(QUrl page, QVariantMap args)
{
    auto waiter = std::make_shared<Waiter>();
    // The shared_ptr keeps the Waiter alive for this frame after finish() erases the stack entry.
    m_stack.push_back(Sheet{m_nextId++, std::move(page), std::move(args), waiter});
    Q_EMIT openChanged();
    Q_EMIT sheetOpened(openSheets().constLast().toMap());
    co_await qCoro(waiter.get(), &Waiter::closed);
    co_return waiter->result;
}

void Sheets::finish(std::vector<Sheet>::iterator it, const QVariant& result)
{
    // The waiter and id are copied before erase invalidates the iterator. The result is set and
    // closed emitted only after the stack and signals are updated.
    auto waiter = it->waiter;
    const quint64 id = it->id;
    m_stack.erase(it);
    Q_EMIT sheetClosed(id);
    Q_EMIT openChanged();
    waiter->result = result;
    Q_EMIT waiter->closed();
}

void Sheets::close(const QVariant& result)
{
    // An empty stack leaves nothing to close.
    if (!m_stack.empty())
        finish(m_stack.end() - 1, result);
}

void Sheets::dismiss(quint64 id)
{
    const auto it = std::find_if(m_stack.begin(), m_stack.end(), [&](const Sheet& s) { return s.id == id; });
    if (it != m_stack.end())
        finish(it, {});
}

QVariantList Sheets::openSheets() const
{
    QVariantList list;
    for (const auto& sheet : m_stack) {
        list << QVariantMap{{QStringLiteral("id"), sheet.id},
                            {QStringLiteral("page"), sheet.page},
                            {QStringLiteral("args"), sheet.args}};
    }
    return list;
}

#include "Sheets.moc"
