#include "Dialogs.h"

#include "Theme.h"

#include <QCoroSignal>
#include <QQmlEngine>
#include <memory>

Dialogs& Dialogs::instance()
{
    static auto* dialogs = new Dialogs; // lives for the whole process
    return *dialogs;
}

Dialogs* Dialogs::create(QQmlEngine*, QJSEngine*)
{
    auto* dialogs = &instance();
    QQmlEngine::setObjectOwnership(dialogs, QQmlEngine::CppOwnership);
    return dialogs;
}

void Dialogs::resetForTesting()
{
    instance().dismissAll();
}

void Dialogs::dismissAll()
{
    answer(false);
    closeProgress();
}

QCoro::Task<bool> Dialogs::confirm(ConfirmOptions options)
{
    if (m_pending)
        answer(false);
    auto pending = std::make_shared<ConfirmWaiter>();
    m_pending = pending.get();
    m_options = std::move(options);
    Q_EMIT confirmChanged();
    co_await qCoro(pending.get(), &ConfirmWaiter::answered);
    co_return pending->result;
}

void Dialogs::answer(bool confirmed)
{
    if (!m_pending)
        return;
    ConfirmWaiter* pending = m_pending;
    m_pending = nullptr;
    Q_EMIT confirmChanged();
    pending->result = confirmed;
    Q_EMIT pending->answered();
}

QColor Dialogs::confirmTitleColor() const
{
    // An invalid QColor reaches QML as opaque black, so the default is resolved here.
    return m_options.titleColor.isValid() ? m_options.titleColor : Palette::foreground;
}

QVariantList Dialogs::confirmLines() const
{
    QVariantList list;
    for (const auto& line : m_options.lines) {
        list << QVariantMap{
            {QStringLiteral("text"), line.text},
            {QStringLiteral("bold"), line.bold},
            {QStringLiteral("color"), line.color.isValid() ? line.color : Palette::foreground}};
    }
    return list;
}

void Dialogs::showProgress(const QString& text)
{
    m_progressOpen = true;
    m_progressText = text;
    Q_EMIT progressChanged();
}

void Dialogs::closeProgress()
{
    if (!m_progressOpen)
        return;
    m_progressOpen = false;
    m_progressText.clear();
    Q_EMIT progressChanged();
}
