#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace zelm {

// The one pool of worker threads (a ServiceRoot instance: the root waits for
// running jobs before it goes).
QThreadPool &workerPool();

namespace detail {
// Runs `job` on the pool, then `done` on the main thread.
void runOnWorker(std::function<void()> job, std::function<void()> done);

template <class T>
struct WorkerState {
    std::optional<T> value;
    std::exception_ptr error;
};
template <>
struct WorkerState<void> {
    std::exception_ptr error;
};

template <class T>
class WorkerAwaiter {
public:
    explicit WorkerAwaiter(std::function<T()> fn) : m_fn(std::move(fn)), m_state(std::make_shared<WorkerState<T>>()) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        runOnWorker(
            [fn = std::move(m_fn), state = m_state] {
                try {
                    if constexpr (std::is_void_v<T>)
                        fn();
                    else
                        state->value.emplace(fn());
                } catch (...) {
                    state->error = std::current_exception();
                }
            },
            [handle] { handle.resume(); });
    }
    T await_resume()
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_state->value);
    }

private:
    std::function<T()> m_fn;
    std::shared_ptr<WorkerState<T>> m_state;
};
} // namespace detail

// `auto work = onWorker(fn); co_await work;` runs blocking work (keychain, files) off the main
// thread and resumes on it with the result or the exception. `fn` must not
// touch main-thread objects. Keep the awaiter in a named local: GCC 12
// destroys temporaries of a co_await expression twice.
template <class F>
auto onWorker(F fn)
{
    using T = std::invoke_result_t<F>;
    return detail::WorkerAwaiter<T>(std::function<T()>(std::move(fn)));
}

} // namespace zelm
