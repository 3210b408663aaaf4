/*
 * Declares the adapter between the quit path and the onboarding restart coordinator, with the
 * conversions between their reply enums.
 */
#pragma once

#include "app/lifecycle/LifecycleNeighbours.h"
#include "permissions/restart/TerminationReply.h"

namespace zelm::permissions {
class OnboardingRestartCoordinator;
}

namespace zelm::app {

// The quit path's view of the onboarding restart coordinator.
class RestartQuitAdapter final : public RestartQuit {
public:
    explicit RestartQuitAdapter(permissions::OnboardingRestartCoordinator &coordinator);

    TerminateReply didDecideTermination(TerminateReply reply) override;
    void replyToTermination(bool proceed, std::function<void(bool)> answer) override;
    void applicationWillTerminate() override;

    // Public and static, so OnboardingSheetQuitAdapter can convert a reply without an instance.
    static permissions::TerminationReply toPermissions(TerminateReply reply);
    static TerminateReply fromPermissions(permissions::TerminationReply reply);

private:
    // Not owned: the coordinator must outlive this adapter.
    permissions::OnboardingRestartCoordinator &m_coordinator;
};

} // namespace zelm::app
