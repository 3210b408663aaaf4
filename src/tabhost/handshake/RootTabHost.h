#pragma once

#include <QCoro/QCoroTask>

namespace zelm::tabhost {

// What the main window's root view needs of the tab host that owns the web
// view tabs. The web-view tabs plug in here; until then TabHostWithoutTabs
// stands in. Main thread.
class RootTabHost {
public:
    virtual ~RootTabHost() = default;

    // Signed in, the tabs belong to the current web session and one is
    // active: a recreated window may show them without a restore.
    virtual bool canReuseAuthenticatedTabs() const = 0;
    // A desktop workspace was presented in the current web session.
    virtual bool hasPresentedDesktopWorkspace() const = 0;
    // Drops activations held back until the session was known.
    virtual void stopDeferringActivations() = 0;
    // Stops deferring activations, prepares every tab for removal, drops the
    // tabs and removes all website data of the web views.
    virtual QCoro::Task<void> tearDown() = 0;
};

// A tab host that never has tabs.
class TabHostWithoutTabs final : public RootTabHost {
public:
    bool canReuseAuthenticatedTabs() const override { return false; }
    bool hasPresentedDesktopWorkspace() const override { return false; }
    void stopDeferringActivations() override {}
    QCoro::Task<void> tearDown() override { co_return; }
};

} // namespace zelm::tabhost
