/*
 * Holds one callback that ends a subscription and runs it at most once, because cancelling, moving
 * and destruction each empty the slot they take it from.
 */
#pragma once

#include <functional>
#include <utility>

namespace zelm {

// A cancellable subscription: cancels once, when asked or when destroyed.
class MenuBarSubscription {
public:
    MenuBarSubscription() = default;
    explicit MenuBarSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    MenuBarSubscription(MenuBarSubscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    MenuBarSubscription &operator=(MenuBarSubscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    MenuBarSubscription(const MenuBarSubscription &) = delete;
    MenuBarSubscription &operator=(const MenuBarSubscription &) = delete;
    ~MenuBarSubscription() { cancel(); }

    void cancel()
    {
        // The callback leaves the member before it runs, so a cancel that re-enters from inside it
        // finds nothing and cannot run it twice.
        if (auto fn = std::exchange(m_cancel, {}))
            fn();
    }
    explicit operator bool() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

} // namespace zelm
