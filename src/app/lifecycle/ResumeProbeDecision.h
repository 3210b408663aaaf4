/*
 * Names the outcomes of deciding on a health probe and gives each a printable form.
 */
#pragma once

#include <QString>

namespace zelm::app {

enum class ResumeProbeDecision {
    probe,
    // An absence of 100 seconds is too short for appForeground (240) but not for systemWake (60).
    skipTooShort,
    skipRecentlyProbed,
};

// The printed form is the case name.
inline QString name(ResumeProbeDecision decision)
{
    switch (decision) {
    case ResumeProbeDecision::probe:
        return QStringLiteral("probe");
    case ResumeProbeDecision::skipTooShort:
        return QStringLiteral("skipTooShort");
    case ResumeProbeDecision::skipRecentlyProbed:
        return QStringLiteral("skipRecentlyProbed");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("probe");
}

} // namespace zelm::app
