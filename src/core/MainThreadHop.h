#pragma once

#include <coroutine>

namespace zelm {

// Resumes the awaiting coroutine on the application's thread, from its event
// loop; at once when already there (or when there is no application object).
// `co_await onMainThread();`
class MainThreadHop {
public:
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};

inline MainThreadHop onMainThread()
{
    return {};
}

} // namespace zelm
