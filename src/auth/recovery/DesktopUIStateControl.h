#pragma once

namespace zelm::auth {

// The desktop interface state that sign-out resets. Main thread, never fails.
class DesktopUIStateControl {
public:
    virtual ~DesktopUIStateControl() = default;

    // Inbox access off, interface selection reset, its backend subscription
    // cancelled.
    virtual void stop() = 0;

    // Until the desktop interface is installed there is nothing to reset.
    class Absent;
};

class DesktopUIStateControl::Absent final : public DesktopUIStateControl {
public:
    void stop() override {}
};

} // namespace zelm::auth
