/*
 * Sits between the quit path and the onboarding restart coordinator, which use separate reply
 * enums with matching cases. A decision is translated on the way in and the coordinator's answer
 * on the way back. The other calls pass straight through.
 */
#include "app/lifecycle/RestartQuitAdapter.h"

#include "permissions/restart/OnboardingRestartCoordinator.h"

namespace zelm::app {

RestartQuitAdapter::RestartQuitAdapter(permissions::OnboardingRestartCoordinator &coordinator)
    : m_coordinator(coordinator)
{
}

permissions::TerminationReply RestartQuitAdapter::toPermissions(TerminateReply reply)
{
    switch (reply) {
    case TerminateReply::now:
        return permissions::TerminationReply::now;
    case TerminateReply::later:
        return permissions::TerminationReply::later;
    case TerminateReply::cancel:
        break;
    }
    // The cancel case breaks out to here, and a value outside the enum would land here too, so it
    // cancels rather than quits.
    return permissions::TerminationReply::cancel;
}

TerminateReply RestartQuitAdapter::fromPermissions(permissions::TerminationReply reply)
{
    switch (reply) {
    case permissions::TerminationReply::now:
        return TerminateReply::now;
    case permissions::TerminationReply::later:
        return TerminateReply::later;
    case permissions::TerminationReply::cancel:
        break;
    }
    return TerminateReply::cancel;
}

TerminateReply RestartQuitAdapter::didDecideTermination(TerminateReply reply)
{
    // The result is the coordinator's reply, not the caller's: if it answers now with later, the
    // quit path receives later.
    return fromPermissions(m_coordinator.didDecideTermination(toPermissions(reply)));
}

void RestartQuitAdapter::replyToTermination(bool proceed, std::function<void(bool)> answer)
{
    // The answer callback is handed over, not called here.
    m_coordinator.replyToTermination(proceed, answer);
}

void RestartQuitAdapter::applicationWillTerminate() { m_coordinator.applicationWillTerminate(); }

} // namespace zelm::app
