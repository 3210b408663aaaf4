#pragma once

#include "auth/recovery/NetworkPathSource.h"

#include <functional>
#include <mutex>
#include <optional>

namespace zelm::test {

// The network path as the test sets it. start() hands over the present
// status when one is set (as the system's monitor does); deliver() may be
// called on any thread, as the monitor's queue does.
class FakeNetworkPath final : public auth::NetworkPathSource {
public:
    explicit FakeNetworkPath(std::optional<Status> present = std::nullopt) : m_present(present) {}

    void start(Handler handler) override;
    void cancel() override;

    void deliver(Status status);
    // Satisfied or unsatisfied.
    void set(bool connected) { deliver(connected ? Status::Satisfied : Status::Unsatisfied); }

    int starts() const;
    int cancels() const;

    // Called in cancel(), so a test can see it after the owner destroyed the source.
    std::function<void()> onCancel;

private:
    mutable std::mutex m_mutex;
    std::optional<Status> m_present;
    Handler m_handler;
    int m_starts = 0;
    int m_cancels = 0;
};

} // namespace zelm::test
