#pragma once

#include "core/AppError.h"

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// What came of an awaited step: it succeeded (with its value), or it failed with an exception, whose
// text a screen shows.
class OutcomeBase
{
public:
    bool failed() const { return m_exception != nullptr; }
    // failureText() of the exception; empty when the step succeeded.
    const QString& error() const { return m_error; }
    // Whether the step failed with an exception of type E.
    template <typename E> bool failedWith() const
    {
        if (!m_exception)
            return false;
        try {
            std::rethrow_exception(m_exception);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }

protected:
    OutcomeBase() = default;
    void fail(const std::exception& error)
    {
        m_exception = std::current_exception();
        m_error = failureText(error);
    }

private:
    std::exception_ptr m_exception;
    QString m_error;
};

template <typename T> class [[nodiscard]] Outcome : public OutcomeBase
{
public:
    explicit Outcome(T value) : m_value(std::move(value)) {}
    // Call inside the handler of the exception.
    static Outcome failure(const std::exception& error)
    {
        Outcome outcome;
        outcome.fail(error);
        return outcome;
    }

    // The step's value; only when it succeeded.
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    // The value, or `fallback` when the step failed.
    T valueOr(T fallback) const { return m_value.value_or(std::move(fallback)); }

private:
    Outcome() = default;

    std::optional<T> m_value;
};

template <> class [[nodiscard]] Outcome<void> : public OutcomeBase
{
public:
    Outcome() = default;
    static Outcome failure(const std::exception& error)
    {
        Outcome outcome;
        outcome.fail(error);
        return outcome;
    }
};

// Awaits `task`; an exception it ends with becomes a failed outcome.
template <typename T> QCoro::Task<Outcome<T>> attempt(QCoro::Task<T> task)
{
    std::optional<Outcome<T>> failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return Outcome<void>();
        } else {
            T value = co_await std::move(task);
            co_return Outcome<T>(std::move(value));
        }
    } catch (const std::exception& e) {
        failure = Outcome<T>::failure(e);
    }
    co_return std::move(*failure);
}
