/*
 * Renders the program's exceptions as screen text. An AppError prefixes its message according to
 * its kind, while errorText dispatches on the caught exception's type. failureText substitutes a
 * generic sentence when that text is empty.
 */
#include "AppError.h"

// m_what is built from text(), which reads m_message and m_kind, so those members must stay
// declared before m_what.
AppError::AppError(QString message, Kind kind)
    : m_message(std::move(message)), m_kind(kind), m_what(text().toStdString())
{
}

QString AppError::text() const
{
    switch (m_kind) {
    case Kind::Plain:
        return QStringLiteral("Exception: ") + m_message;
    case Kind::InvalidArgument:
        return QStringLiteral("Invalid argument(s): ") + m_message;
    case Kind::Format:
        return QStringLiteral("FormatException: ") + m_message;
    case Kind::Verbatim:
        return m_message;
    }
    // Reached only by a Kind value outside the enumerators; such a value shows its message without
    // a prefix.
    return m_message;
}

PasswordMismatchException::PasswordMismatchException(QString message)
    : m_message(std::move(message)), m_what(m_message.toStdString())
{
}

QString errorText(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppError*>(&error))
        return app->text();
    if (const auto* mismatch = dynamic_cast<const PasswordMismatchException*>(&error))
        return mismatch->text();
    return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        // An exception not derived from std::exception still yields a readable line.
        return QStringLiteral("Exception: unknown error");
    }
}

QString failureText(const std::exception& error)
{
    const QString text = errorText(error);
    // An empty text arises only from an empty Verbatim or password-mismatch message, since every
    // other form carries a prefix.
    return text.isEmpty() ? QStringLiteral("An unexpected error occurred") : text;
}
