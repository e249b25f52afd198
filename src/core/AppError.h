#pragma once

#include <QString>
#include <exception>
#include <string>

// The one error type of the program. Its kind decides the text form that screens show and that the
// sync's password-mismatch test inspects:
//   Plain           -> "Exception: <message>"
//   InvalidArgument -> "Invalid argument(s): <message>"
//   Format          -> "FormatException: <message>"
//   Verbatim        -> "<message>" (account errors: the text to show, as the server or the client gave it)
class AppError : public std::exception
{
public:
    enum class Kind
    {
        Plain,
        InvalidArgument,
        Format,
        Verbatim
    };

    explicit AppError(QString message, Kind kind = Kind::Plain);

    static AppError plain(const QString& message) { return AppError(message, Kind::Plain); }
    static AppError invalidArgument(const QString& message)
    {
        return AppError(message, Kind::InvalidArgument);
    }
    static AppError format(const QString& message) { return AppError(message, Kind::Format); }
    static AppError verbatim(const QString& message) { return AppError(message, Kind::Verbatim); }

    Kind kind() const noexcept { return m_kind; }
    const QString& message() const noexcept { return m_message; }
    QString text() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    Kind m_kind;
    std::string m_what;
};

// Raised when the cloud copy of the vault does not open with the local master password.
// Its text is its message, without a prefix.
class PasswordMismatchException : public std::exception
{
public:
    explicit PasswordMismatchException(QString message);

    const QString& message() const noexcept { return m_message; }
    QString text() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// The text a screen shows after its prefix for any exception that reaches it.
QString errorText(const std::exception& error);
QString errorText(std::exception_ptr error);
// errorText(), or "An unexpected error occurred" when that text is empty: what a screen shows for a
// failed step.
QString failureText(const std::exception& error);
