#pragma once

#include "telemetry/gates/NativePresentation.h"

#include <QSet>
#include <QString>

#include <optional>

namespace zelm::telemetry {

// The latch of a roll-out: the first evaluation of a presentation fixes the
// answer; later ones can only turn it off.
class NativeRolloutEvaluator {
public:
    static QString powersFlag() { return QStringLiteral("ios_native_powers_v1"); }
    static QString killSwitch() { return QStringLiteral("ios_native_kill_switch"); }

    bool evaluate(const NativePresentation &presentation, const QSet<QString> &grantedFeatures, bool killSwitch)
    {
        if (!m_presentation || !(*m_presentation == presentation)) {
            m_presentation = presentation;
            m_enabled = grantedFeatures.contains(powersFlag());
        }
        if (killSwitch)
            m_enabled = false; // stored: the kill is for good
        return m_enabled;
    }

private:
    std::optional<NativePresentation> m_presentation;
    bool m_enabled = false;
};

} // namespace zelm::telemetry
