/*
 * Decides, from the phase and generations passed in, whether the two readiness marks may be set
 * and whether they still hold. A mark counts only for the generation it was recorded under, so a
 * generation change makes it stale even without invalidate().
 */
#include "tabhost/handshake/WebViewSessionReadiness.h"

namespace zelm::tabhost {

using auth::SessionPhase;

void WebViewSessionReadiness::invalidate()
{
    authenticatedGeneration.reset();
    presentedGeneration.reset();
}

bool WebViewSessionReadiness::recordAuthenticated(SessionPhase sessionPhase, Generation expectedGeneration,
                                                  Generation currentGeneration)
{
    // A load that started under generation 4 and ends under 5 records nothing and leaves the
    // earlier mark as it was.
    if (sessionPhase != SessionPhase::SignedIn || expectedGeneration != currentGeneration)
        return false;
    authenticatedGeneration = expectedGeneration;
    return true;
}

void WebViewSessionReadiness::recordPresented(SessionPhase sessionPhase, Generation expectedGeneration,
                                              Generation currentGeneration)
{
    if (sessionPhase != SessionPhase::SignedIn || expectedGeneration != currentGeneration)
        return;
    presentedGeneration = expectedGeneration;
}

bool WebViewSessionReadiness::canReuseTabs(SessionPhase sessionPhase, Generation currentGeneration,
                                           bool hasActiveTab) const
{
    // An empty optional equals no generation, so this stays false until a load is recorded.
    return sessionPhase == SessionPhase::SignedIn && authenticatedGeneration == currentGeneration && hasActiveTab;
}

bool WebViewSessionReadiness::hasPresented(SessionPhase sessionPhase, Generation currentGeneration) const
{
    return sessionPhase == SessionPhase::SignedIn && presentedGeneration == currentGeneration;
}

} // namespace zelm::tabhost
