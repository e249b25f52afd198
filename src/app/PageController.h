#pragma once

#include "core/Attempt.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>

template <typename T> class ScreenOutcome;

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
    // True while the screen is shown: its page is on the stack (a sheet's controller: its sheet is open).
    virtual bool isShown() const { return isMounted(); }
    // The arguments the page was opened with.
    QVariantMap pageArgs() const;

    // Runs once when the screen is built: from QML after the view's properties are set, from tests
    // by calling it directly.
    virtual void initState() {}

    void classBegin() override {}
    void componentComplete() override { initState(); }

protected:
    // Awaits `task` like ::attempt(); the outcome also tells whether this controller and its screen are
    // still there when the task has ended.
    template <typename T> QCoro::Task<ScreenOutcome<T>> attempt(QCoro::Task<T> task);

private:
    quint64 m_entryId;
};

// An Outcome as a screen sees it after the await.
template <typename T> class [[nodiscard]] ScreenOutcome : public Outcome<T>
{
public:
    ScreenOutcome(Outcome<T> outcome, QPointer<PageController> page)
        : Outcome<T>(std::move(outcome)), m_page(std::move(page))
    {
    }

    // The controller still exists (it goes with its view).
    bool alive() const { return !m_page.isNull(); }
    // The controller still exists and its screen is still shown.
    bool shown() const { return m_page && m_page->isShown(); }

private:
    QPointer<PageController> m_page;
};

template <typename T> QCoro::Task<ScreenOutcome<T>> PageController::attempt(QCoro::Task<T> task)
{
    QPointer<PageController> self(this);
    Outcome<T> outcome = co_await ::attempt(std::move(task));
    co_return ScreenOutcome<T>(std::move(outcome), std::move(self));
}
