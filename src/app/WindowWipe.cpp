#include "WindowWipe.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QString>
#include <functional>

namespace {

bool isPopup(const QObject* object)
{
    return object->inherits("QQuickPopup");
}

// QtQuick.Dialogs' dialogs (the key file picker) are not popups; they may be the platform's own windows.
bool isDialog(const QObject* object)
{
    return object->inherits("QQuickAbstractDialog");
}

bool isTextEditor(const QObject* object)
{
    return object->inherits("QQuickTextInput") || object->inherits("QQuickTextEdit");
}

bool isOpen(const QObject* object)
{
    return (isPopup(object) || isDialog(object)) && object->property("visible").toBool();
}

// Every object of the window: the QObject tree, the visual item tree (an item's QObject parent is not
// always its visual parent) and, for a popup, its content, which leaves the item tree while it is closed.
QList<QPointer<QObject>> objectsOf(QQuickWindow* window)
{
    QList<QPointer<QObject>> found;
    QSet<QObject*> seen;
    std::function<void(QObject*)> visit = [&](QObject* object) {
        if (!object || seen.contains(object))
            return;
        seen.insert(object);
        found << object;
        for (QObject* child : object->children())
            visit(child);
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            for (QQuickItem* child : item->childItems())
                visit(child);
        }
        if (isPopup(object)) {
            visit(object->property("contentItem").value<QObject*>());
            visit(object->property("background").value<QObject*>());
        }
    };
    visit(window);
    visit(window->contentItem());
    return found;
}

} // namespace

namespace WindowWipe {

void wipe(QQuickWindow* window)
{
    if (!window)
        return;
    const QList<QPointer<QObject>> objects = objectsOf(window);
    // The text first, while every field is still where it was: closing a popup may destroy its content.
    for (const QPointer<QObject>& object : objects) {
        if (object && isTextEditor(object))
            object->setProperty("text", QString());
    }
    // A closing popup may close or destroy others (a sheet takes its drop-down list with it).
    for (const QPointer<QObject>& object : objects) {
        if (object && isOpen(object))
            QMetaObject::invokeMethod(object, isDialog(object) ? "reject" : "close");
    }
}

} // namespace WindowWipe
