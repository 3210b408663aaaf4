/*
 * Wraps a cancel callback in a move-only object, so the duty to run it has one owner at a time;
 * moving hands that duty over and leaves the source empty.
 */
#pragma once

#include <functional>
#include <utility>

namespace zelm {

// A cancellable subscription: cancels once, when asked or when destroyed.
class TraySubscription {
public:
    TraySubscription() = default;
    explicit TraySubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    TraySubscription(TraySubscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    TraySubscription &operator=(TraySubscription &&other) noexcept
    {
        if (this != &other) {
            // The subscription held so far is cancelled before the new one replaces it.
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    TraySubscription(const TraySubscription &) = delete;
    TraySubscription &operator=(const TraySubscription &) = delete;
    ~TraySubscription() { cancel(); }

    void cancel()
    {
        // Emptied before the call, so a callback that re-enters cancel() finds nothing to run.
        if (auto fn = std::exchange(m_cancel, {}))
            fn();
    }
    explicit operator bool() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

} // namespace zelm
