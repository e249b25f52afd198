#pragma once

#include "core/AppError.h"

#include <QString>

// A vault file that no password can open: it is not there as a file, not JSON, or lacks what the
// cipher needs. Its text is "The vault file is damaged: <reason>", shown as it is; the reason is a
// few words ("not valid JSON", "missing field \"salt\"", "is a directory").
class VaultFileDamaged : public AppError
{
public:
    explicit VaultFileDamaged(const QString& reason)
        : AppError(QStringLiteral("The vault file is damaged: ") + reason, Kind::Verbatim), m_reason(reason)
    {
    }
    const QString& reason() const noexcept { return m_reason; }

private:
    QString m_reason;
};
