/*
 * Declares an adapter that lets the quit path reach the onboarding sheet through an interface,
 * with the presentation only forward-declared here.
 */
#pragma once

#include "app/lifecycle/LifecycleNeighbours.h"

namespace zelm::permissions {
class OnboardingSheetPresentation;
}

namespace zelm::app {

// The quit path's view of the onboarding sheet's presentation.
class OnboardingSheetQuitAdapter final : public OnboardingSheetQuit {
public:
    explicit OnboardingSheetQuitAdapter(permissions::OnboardingSheetPresentation &presentation);

    std::optional<QUuid> beginTermination() override;
    void didDecideTermination(TerminateReply reply, std::optional<QUuid> attempt) override;
    void didReplyToTermination(bool terminate) override;

private:
    // Held by reference, not owned: the presentation must outlive this adapter.
    permissions::OnboardingSheetPresentation &m_presentation;
};

} // namespace zelm::app
