/*
 * Adds up recovery time in view: steps of 0.4 and 5 seconds give 1.4, and a negative or non-finite
 * step resets it.
 */
#include "tabhost/handshake/DesktopRecoveryBudget.h"

#include <algorithm>
#include <cmath>

namespace zelm::tabhost {

void DesktopRecoveryBudget::advance(double seconds, bool visibleAndActive)
{
    if (visibleAndActive && std::isfinite(seconds) && seconds >= 0)
        foregroundSeconds += std::min(seconds, maxStepSeconds);
    else
        foregroundSeconds = 0;
}

} // namespace zelm::tabhost
