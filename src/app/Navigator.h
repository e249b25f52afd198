#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

class QQmlEngine;
class QJSEngine;

// The app's one navigator: a stack of pages, each either a named route of the route table or a page
// pushed directly with its arguments. It is the model; the QML StackView in MainApp.qml mirrors it
// through the signals below, so controllers and tests navigate without any view.
class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList routes READ routes NOTIFY stackChanged)
    Q_PROPERTY(int depth READ depth NOTIFY stackChanged)

public:
    static Navigator& instance();
    static Navigator* create(QQmlEngine*, QJSEngine*);
    // Empties the stack (answering pending pushes with an invalid result) and forgets the route table.
    static void resetForTesting();
    // A QML page of the app's module by its path inside the module, e.g. "auth/SetupVaultPage.qml".
    static QUrl pageUrl(const QString& path) { return QUrl(QStringLiteral("qrc:/Orvelle/") + path); }

    // Route name -> QML page. A name mapped to an empty URL is reserved: it is known but has no screen
    // yet, and moving to it is refused like an unknown name.
    void setRouteTable(QHash<QString, QUrl> table);
    QUrl pageForRoute(const QString& route) const { return m_routes.value(route); }

    // Replaces the top page by the named route (or shows it when the stack is empty).
    Q_INVOKABLE bool replace(const QString& route, const QVariantMap& args = {});
    // Removes every page and shows the named route alone.
    Q_INVOKABLE bool clearAndShow(const QString& route, const QVariantMap& args = {});
    // Pushes a page that is not a named route; the result is what pop() passes, or an invalid
    // QVariant when the page is removed another way.
    QCoro::Task<QVariant> push(QUrl page, QVariantMap args = {});
    Q_INVOKABLE void pushPage(const QUrl& page, const QVariantMap& args = {});
    // Removes the top page; refused when it is the only one (the back action cannot leave the app).
    Q_INVOKABLE bool pop(const QVariant& result = {});
    Q_INVOKABLE bool canPop() const { return m_stack.size() > 1; }

    int depth() const { return int(m_stack.size()); }
    // The stack, bottom first: route names, and the page file name for pages pushed directly.
    QStringList routes() const;
    QString currentRoute() const { return m_stack.empty() ? QString() : m_stack.back().name; }

    // Page identity, for "is my screen still shown" checks.
    quint64 currentEntryId() const { return m_stack.empty() ? 0 : m_stack.back().id; }
    bool contains(quint64 entryId) const;
    QVariantMap argsOf(quint64 entryId) const;

    // For the mirroring view: every entry as {id, page, args}, bottom first.
    Q_INVOKABLE QVariantList entries() const;
    // The view announces the entry whose page it is building (0 when done), so the page's controller
    // belongs to that entry even when the navigator has moved on meanwhile.
    Q_INVOKABLE void setBuildingEntry(quint64 entryId) { m_building = entryId; }
    quint64 buildingEntry() const { return m_building; }

Q_SIGNALS:
    void stackChanged();
    // One signal per move; `entry` is {id, page, args} of the page that is now on top.
    void pushed(const QVariantMap& entry);
    void replaced(const QVariantMap& entry);
    void clearedAndShown(const QVariantMap& entry);
    void popped();

private:
    struct PopWaiter;
    struct Entry
    {
        quint64 id = 0;
        QString name;
        QUrl page;
        QVariantMap args;
        std::shared_ptr<PopWaiter> waiter;
    };

    Navigator() = default;
    bool resolve(const QString& route, QUrl* page) const;
    Entry makeEntry(const QString& name, const QUrl& page, const QVariantMap& args);
    static QVariantMap describe(const Entry& entry);
    static void finish(Entry& entry, const QVariant& result);

    QHash<QString, QUrl> m_routes;
    std::vector<Entry> m_stack;
    quint64 m_nextId = 1;
    quint64 m_building = 0;
};

// The process-wide navigator handle through which the inactivity lock and sign-out reach the navigator.
inline Navigator& navigatorKey()
{
    return Navigator::instance();
}
