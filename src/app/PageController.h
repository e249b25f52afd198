#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>

// Base of every screen controller. A controller belongs to the navigator page that is on top when it is
// made (its view is created by the StackView right after the navigator moved there), so it can tell
// whether its screen is still shown after an await: a result arriving for a removed screen is dropped.
class PageController : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

public:
    explicit PageController(QObject* parent = nullptr);

    // True while the page this controller belongs to is on the navigator's stack.
    bool isMounted() const;
    // The arguments the page was opened with.
    QVariantMap pageArgs() const;

    // Runs once when the screen is built: from QML after the view's properties are set, from tests
    // by calling it directly.
    virtual void initState() {}

    void classBegin() override {}
    void componentComplete() override { initState(); }

private:
    quint64 m_entryId;
};
