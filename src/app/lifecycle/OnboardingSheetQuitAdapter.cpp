/*
 * Hands the steps of a quit on to the onboarding sheet's presentation, unchanged but for the
 * reply, which is translated into the permissions module's own enum.
 */
#include "app/lifecycle/OnboardingSheetQuitAdapter.h"

#include "app/lifecycle/RestartQuitAdapter.h"
#include "permissions/restart/OnboardingSheetPresentation.h"

namespace zelm::app {

OnboardingSheetQuitAdapter::OnboardingSheetQuitAdapter(permissions::OnboardingSheetPresentation &presentation)
    : m_presentation(presentation)
{
}

std::optional<QUuid> OnboardingSheetQuitAdapter::beginTermination() { return m_presentation.beginTermination(); }

void OnboardingSheetQuitAdapter::didDecideTermination(TerminateReply reply, std::optional<QUuid> attempt)
{
    // Shares the restart adapter's mapping, so both adapters translate a reply alike.
    m_presentation.didDecideTermination(RestartQuitAdapter::toPermissions(reply), attempt);
}

void OnboardingSheetQuitAdapter::didReplyToTermination(bool terminate)
{
    m_presentation.didReplyToTermination(terminate);
}

} // namespace zelm::app
