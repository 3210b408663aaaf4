#pragma once

#include <QString>

namespace zelm::app {

// Why the web pages are asked to check their health.
enum class ResumeProbeReason {
    systemWake,
    appForeground,
};

inline QString rawValue(ResumeProbeReason reason)
{
    return reason == ResumeProbeReason::appForeground ? QStringLiteral("app_foreground")
                                                      : QStringLiteral("system_wake");
}

// A missing or unknown reason counts as a wake.
inline ResumeProbeReason resumeProbeReasonFrom(const QString &raw)
{
    return raw == QStringLiteral("app_foreground") ? ResumeProbeReason::appForeground
                                                   : ResumeProbeReason::systemWake;
}

} // namespace zelm::app
