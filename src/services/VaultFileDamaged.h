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

protected:
    VaultFileDamaged(const QString& text, const QString& reason)
        : AppError(text, Kind::Verbatim), m_reason(reason)
    {
    }

private:
    QString m_reason;
};

// A version-2 vault (a file or a cloud copy) whose authenticated content does not check out: a bit of
// it changed after it was written. It is never opened and never rewritten. The reason names the part
// that failed, for logs and tests; the text shown is always the same.
class VaultModified : public VaultFileDamaged
{
public:
    static inline const QString kMessage =
        QStringLiteral("The vault was modified or is damaged. It was not opened.");

    explicit VaultModified(const QString& reason) : VaultFileDamaged(kMessage, reason) {}
};
