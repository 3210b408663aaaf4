#pragma once

#include "core/Clock.h"
#include "core/Coro.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zelm::tabhost {

// An operation did not finish within its time-out.
class TimeoutError : public std::exception {
public:
    explicit TimeoutError(double seconds);
    double seconds() const { return m_seconds; }
    // The text the error screen shows.
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    double m_seconds;
    std::string m_what;
};

// The user-facing text of an error of the hand-over (never a URL or token).
QString localizedDescription(std::exception_ptr error);
// Our own time-out or a network time-out of the request.
bool isTimeoutError(std::exception_ptr error);

namespace detail {

template <class T>
struct TimeoutRace {
    Scheduler *scheduler = nullptr;
    CancellationToken operationToken = CancellationToken::create();
    std::optional<T> value;
    std::exception_ptr error;
    bool decided = false;
    TimerId timer = 0;
    std::coroutine_handle<> waiter;

    // The first to end decides; the other is cancelled.
    void decide()
    {
        decided = true;
        if (timer != 0)
            scheduler->cancel(std::exchange(timer, 0));
        operationToken.cancel();
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

template <class T>
struct TimeoutRaceAwaiter {
    std::shared_ptr<TimeoutRace<T>> race;
    bool await_ready() const { return race->decided; }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    T await_resume()
    {
        if (race->error)
            std::rethrow_exception(race->error);
        return std::move(*race->value);
    }
};

template <class T>
QCoro::Task<void> runTimedOperation(std::shared_ptr<TimeoutRace<T>> race, QCoro::Task<T> operation)
{
    try {
        T result = co_await std::move(operation);
        if (!race->decided) {
            race->value.emplace(std::move(result));
            race->decide();
        }
    } catch (...) {
        if (!race->decided) {
            race->error = std::current_exception();
            race->decide();
        }
    }
}

} // namespace detail

// The operation's result, or TimeoutError once `seconds` have passed on the
// scheduler first, or the operation's own error. Cancelling `task` ends the
// wait at once with Cancelled. The loser is cancelled through the token the
// operation is given.
template <class T>
QCoro::Task<T> withTimeout(Scheduler &scheduler, double seconds,
                           std::function<QCoro::Task<T>(CancellationToken)> operation, CancellationToken task = {})
{
    auto race = std::make_shared<detail::TimeoutRace<T>>();
    race->scheduler = &scheduler;
    const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
    race->timer = scheduler.schedule(delay, [race, seconds] {
        race->timer = 0;
        if (race->decided)
            return;
        race->error = std::make_exception_ptr(TimeoutError(seconds));
        race->decide();
    });
    struct CallbackRemoval {
        CancellationToken token;
        std::uint64_t id;
        ~CallbackRemoval()
        {
            if (id != 0)
                token.removeCallback(id);
        }
    };
    const CallbackRemoval removal{task, task.onCancel([race] {
                                      if (race->decided)
                                          return;
                                      race->error = std::make_exception_ptr(Cancelled());
                                      race->decide();
                                  })};
    if (!race->decided) {
        try {
            auto runner = detail::runTimedOperation<T>(race, operation(race->operationToken));
        } catch (...) {
            if (!race->decided) {
                race->error = std::current_exception();
                race->decide();
            }
        }
    }
    detail::TimeoutRaceAwaiter<T> awaiter{race};
    co_return co_await awaiter;
}

} // namespace zelm::tabhost
