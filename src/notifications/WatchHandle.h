#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace zelm::notifications {

// Keeps a watch (a backend subscription, an observer) running; destroying
// or cancelling it ends the watch. Move-only.
class WatchHandle {
public:
    WatchHandle() = default;
    explicit WatchHandle(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    WatchHandle(const WatchHandle &) = delete;
    WatchHandle &operator=(const WatchHandle &) = delete;
    WatchHandle(WatchHandle &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    WatchHandle &operator=(WatchHandle &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    ~WatchHandle() { cancel(); }

    // Holds `owned` (a subscription, a context object) until cancelled.
    template <class T>
    static WatchHandle owning(std::shared_ptr<T> owned)
    {
        return WatchHandle([owned = std::move(owned)]() mutable { owned.reset(); });
    }

    explicit operator bool() const { return static_cast<bool>(m_cancel); }

    void cancel()
    {
        if (auto fn = std::exchange(m_cancel, {}))
            fn();
    }

private:
    std::function<void()> m_cancel;
};

} // namespace zelm::notifications
