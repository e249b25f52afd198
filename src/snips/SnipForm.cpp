/*
 * Holds the two snip fields for QML. Each edit passes through SnipStore::limitInput, and the
 * counters, checks and record building are delegated to SnipStore.
 */
#include "SnipForm.h"

#include "SnipStore.h"
#include "core/SetIfChanged.h"

#include <nlohmann/json.hpp>

void SnipForm::setDescription(const QString& text)
{
    const QString limited = SnipStore::limitInput(m_description, text, SnipStore::descriptionMax);
    // A refused edit: the field shows the kept text again.
    if (!setIfChanged(this, m_description, limited, &SnipForm::descriptionChanged) && text != m_description)
        Q_EMIT descriptionChanged();
}

void SnipForm::setCommand(const QString& text)
{
    const QString limited = SnipStore::limitInput(m_command, text, SnipStore::commandMax);
    // setIfChanged emits nothing when the limited text equals the stored one, so a refused edit
    // emits commandChanged here; an accepted or cut edit has already emitted through setIfChanged.
    if (!setIfChanged(this, m_command, limited, &SnipForm::commandChanged) && text != m_command)
        Q_EMIT commandChanged();
}

QString SnipForm::descriptionCounter() const
{
    return SnipStore::counterText(m_description, SnipStore::descriptionMax);
}

QString SnipForm::commandCounter() const
{
    return SnipStore::counterText(m_command, SnipStore::commandMax);
}

void SnipForm::clear()
{
    setDescription(QString());
    setCommand(QString());
}

QString SnipForm::check() const
{
    return SnipStore::check(m_description, m_command);
}

// Trimming happens only here, while the fields keep the untrimmed texts that the counters measure.
Json SnipForm::record(bool withUpdatedAt) const
{
    return SnipStore::makeRecord(m_description.trimmed(), m_command.trimmed(), withUpdatedAt);
}
