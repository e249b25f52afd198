/*
 * Keeps the page stack as a vector of entries, each with a unique increasing id. Each move emits
 * its own signal and then stackChanged, and only after that answers the waiters of removed
 * entries. Pushed pages carry a shared PopWaiter that the push coroutine awaits. pop() answers it
 * with its result, while replace, clearAndShow and resetForTesting answer with an invalid
 * QVariant. Named routes resolve through the route table; an unknown or empty entry is refused
 * with a warning and leaves the stack as it was.
 */
#include "Navigator.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QQmlEngine>
#include <QtDebug>

// Carries a pushed page's result back to whoever awaits the push.
struct Navigator::PopWaiter : QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Lets push() skip the await when the entry was answered before the coroutine got there, and
    // makes finish() ignore a second answer.
    bool done = false;
    QVariant result;
Q_SIGNALS:
    void finished();
};

Navigator& Navigator::instance()
{
    static auto* navigator = new Navigator; // lives for the whole process
    return *navigator;
}

Navigator* Navigator::create(QQmlEngine*, QJSEngine*)
{
    auto* navigator = &instance();
    // Keeps the QML engine from deleting the process-wide navigator.
    QQmlEngine::setObjectOwnership(navigator, QQmlEngine::CppOwnership);
    return navigator;
}

void Navigator::resetForTesting()
{
    auto& navigator = instance();
    // The stack is moved out before any waiter is answered, so a resumed awaiter already sees an
    // empty navigator.
    auto stack = std::move(navigator.m_stack);
    navigator.m_stack.clear();
    navigator.m_routes.clear();
    // m_nextId is kept, so ids stay unique across resets.
    navigator.m_building = 0;
    for (auto& entry : stack)
        finish(entry, {});
    Q_EMIT navigator.stackChanged();
}

void Navigator::setRouteTable(QHash<QString, QUrl> table)
{
    m_routes = std::move(table);
}

bool Navigator::resolve(const QString& route, QUrl* page) const
{
    const auto it = m_routes.constFind(route);
    // An empty URL marks a reserved route and is refused like an unknown one.
    if (it == m_routes.cend() || it->isEmpty()) {
        qWarning().noquote() << "Navigator: no screen for route" << route;
        return false;
    }
    *page = *it;
    return true;
}

Navigator::Entry Navigator::makeEntry(const QString& name, const QUrl& page, const QVariantMap& args)
{
    Entry entry;
    // Ids start at 1, so 0 can mean "no entry" for currentEntryId() and setBuildingEntry().
    entry.id = m_nextId++;
    entry.name = name;
    entry.page = page;
    entry.args = args;
    return entry;
}

QVariantMap Navigator::describe(const Entry& entry)
{
    return {{QStringLiteral("id"), entry.id},
            {QStringLiteral("page"), entry.page},
            {QStringLiteral("args"), entry.args}};
}

void Navigator::finish(Entry& entry, const QVariant& result)
{
    // Route entries have no waiter; an entry already answered keeps its first result.
    if (!entry.waiter || entry.waiter->done)
        return;
    entry.waiter->done = true;
    entry.waiter->result = result;
    Q_EMIT entry.waiter->finished();
}

bool Navigator::replace(const QString& route, const QVariantMap& args)
{
    QUrl page;
    if (!resolve(route, &page))
        return false;
    Entry removed;
    const bool hadTop = !m_stack.empty();
    if (hadTop) {
        // The removed entry is held until the new top is announced, and only then is its waiter
        // answered.
        removed = std::move(m_stack.back());
        m_stack.pop_back();
    }
    m_stack.push_back(makeEntry(route, page, args));
    Q_EMIT replaced(describe(m_stack.back()));
    Q_EMIT stackChanged();
    if (hadTop)
        finish(removed, {});
    return true;
}

bool Navigator::clearAndShow(const QString& route, const QVariantMap& args)
{
    QUrl page;
    if (!resolve(route, &page))
        return false;
    auto removed = std::move(m_stack);
    m_stack.clear();
    m_stack.push_back(makeEntry(route, page, args));
    Q_EMIT clearedAndShown(describe(m_stack.back()));
    Q_EMIT stackChanged();
    // Removed pages are answered from the top down.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
        finish(*it, {});
    return true;
}

QCoro::Task<QVariant> Navigator::push(QUrl page, QVariantMap args)
{
    auto waiter = std::make_shared<PopWaiter>();
    // The name is the file's base name: "auth/SetupVaultPage.qml" gives "SetupVaultPage".
    Entry entry = makeEntry(QFileInfo(page.path()).completeBaseName(), page, args);
    entry.waiter = waiter;
    m_stack.push_back(std::move(entry));
    Q_EMIT pushed(describe(m_stack.back()));
    Q_EMIT stackChanged();
    // If a handler of the signals above already removed the entry, done is set and the await is
    // skipped; otherwise it would wait for a signal that has already fired.
    if (!waiter->done)
        co_await qCoro(waiter.get(), &PopWaiter::finished);
    // The shared_ptr keeps the waiter alive after its entry has left the stack.
    co_return waiter->result;
}

void Navigator::pushPage(const QUrl& page, const QVariantMap& args)
{
    push(page, args); // nobody waits for the result
}

bool Navigator::pop(const QVariant& result)
{
    // A stack of depth 0 or 1 refuses.
    if (m_stack.size() <= 1)
        return false;
    Entry removed = std::move(m_stack.back());
    m_stack.pop_back();
    Q_EMIT popped();
    Q_EMIT stackChanged();
    // The result reaches the awaiter after the view has been told of the pop.
    finish(removed, result);
    return true;
}

QStringList Navigator::routes() const
{
    QStringList names;
    for (const auto& entry : m_stack)
        names << entry.name;
    return names;
}

bool Navigator::contains(quint64 entryId) const
{
    return std::any_of(m_stack.begin(), m_stack.end(), [&](const Entry& e) { return e.id == entryId; });
}

QVariantMap Navigator::argsOf(quint64 entryId) const
{
    for (const auto& entry : m_stack) {
        if (entry.id == entryId)
            return entry.args;
    }
    // An unknown id, including 0, gives an empty map.
    return {};
}

QVariantList Navigator::entries() const
{
    QVariantList list;
    for (const auto& entry : m_stack)
        list << describe(entry);
    return list;
}

#include "Navigator.moc"
