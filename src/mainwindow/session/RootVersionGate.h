#pragma once

#include <memory>

namespace zelm::mainwindow {

class RootViewModel;
class VersionCheckSubscription;

// The version gate of the main window: runs the backend's version check
// while the window's content is shown, publishes whether this version is
// supported (failing open), and passes the analytics attribution flag on.
class RootVersionGate {
public:
    explicit RootVersionGate(RootViewModel &model);
    ~RootVersionGate();

    // Ends a running check and starts a new one.
    void restart();
    void stop();

private:
    RootViewModel &m_model;
    std::unique_ptr<VersionCheckSubscription> m_check;
};

} // namespace zelm::mainwindow
