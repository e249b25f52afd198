#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Runs `work` on a pool thread; its result, or the exception it threw, is delivered on the caller's
// thread. The caller links Qt6::Concurrent.
template <typename Work> auto inBackground(Work work) -> QCoro::Task<std::invoke_result_t<Work&>>
{
    using Result = std::invoke_result_t<Work&>;
    struct Outcome
    {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // The future is named: GCC 12 may destroy temporaries of a co_await expression twice.
    QFuture<Outcome> running = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await running;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}
