#pragma once

#include <functional>
#include <memory>

namespace zelm::realtime {

// Shared by a Subscription and the client that feeds it.
struct SubscriptionControl {
    bool active = true;
    // Plain state, not a hook: removes the subscriber from its client;
    // cleared (so optional) when the client ends the stream itself (failure)
    // or goes away.
    std::function<void()> cancel;
};

// Keeps one subscriber of a live result stream alive. Destroying or
// cancelling it unsubscribes; when the last subscriber of a query leaves, the
// client stops the query on the server. Safe to outlive its client.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<SubscriptionControl> control) : m_control(std::move(control)) {}
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    Subscription(Subscription &&other) noexcept = default;
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_control = std::move(other.m_control);
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    // False once cancelled, once the stream failed, or once the client is gone.
    bool isActive() const { return m_control && m_control->active; }

    void cancel()
    {
        if (!m_control)
            return;
        auto control = std::move(m_control);
        if (!control->active)
            return;
        control->active = false;
        if (auto fn = std::move(control->cancel))
            fn();
    }

private:
    std::shared_ptr<SubscriptionControl> m_control;
};

} // namespace zelm::realtime
