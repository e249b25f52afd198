/*
 * Keeps one process-wide dialog state that QML reads through properties. confirm() stores the
 * options, publishes a ConfirmWaiter as pending and suspends until answer() clears it and emits
 * answered() with the result. askText() wraps confirm() and takes the typed text out once it
 * returns. Only one question is open at a time, and each change emits confirmChanged,
 * inputTextChanged or progressChanged.
 */
#include "Dialogs.h"

#include "Theme.h"

#include <QCoroSignal>
#include <QQmlEngine>
#include <memory>
#include <utility>

Dialogs& Dialogs::instance()
{
    static auto* dialogs = new Dialogs; // lives for the whole process
    return *dialogs;
}

Dialogs* Dialogs::create(QQmlEngine*, QJSEngine*)
{
    auto* dialogs = &instance();
    // CppOwnership stops the QML engine from deleting the singleton it is handed, since instance()
    // never frees it.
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
    // The coroutine frame's shared_ptr keeps the waiter alive until result is read; m_pending is a
    // QPointer that only observes it.
    auto pending = std::make_shared<ConfirmWaiter>();
    m_pending = pending.get();
    m_options = std::move(options);
    Q_EMIT confirmChanged();
    co_await qCoro(pending.get(), &ConfirmWaiter::answered);
    co_return pending->result;
}

QCoro::Task<std::optional<QString>> Dialogs::askText(ConfirmOptions options)
{
    if (!options.input)
        options.input = ConfirmOptions::Input{};
    setInputText(QString());
    // No temporaries inside co_await expressions: GCC 12 destroys some of them twice.
    QCoro::Task<bool> asking = confirm(std::move(options));
    const bool confirmed = co_await std::move(asking);
    // What was typed may be a secret: it does not stay here.
    const QString text = std::exchange(m_inputText, QString());
    Q_EMIT inputTextChanged();
    co_return confirmed ? std::optional<QString>(text) : std::nullopt;
}

void Dialogs::setInputText(const QString& text)
{
    // Returns early on equal text, so writing back the same value emits no signal.
    if (text == m_inputText)
        return;
    m_inputText = text;
    Q_EMIT inputTextChanged();
}

void Dialogs::answer(bool confirmed)
{
    if (!m_pending)
        return;
    // m_pending is cleared and confirmChanged emitted before answered() resumes the awaiting
    // coroutine. If that coroutine opens a new question, it sees none pending, so it is not
    // answered false itself.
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
