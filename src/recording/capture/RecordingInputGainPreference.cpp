#include "recording/capture/RecordingInputGainPreference.h"

#include "core/UserDefaults.h"

#include <cmath>

namespace zelm::recording {

namespace {
const QString modeKey = QStringLiteral("recordingInputGainMode");
const QString gainKey = QStringLiteral("recordingInputGain");
} // namespace

float RecordingInputGainPreference::clamp(float gain)
{
    // NaN would silence the recording; it is no amplification at all.
    if (std::isnan(gain) || gain <= minimumGain)
        return minimumGain;
    return gain > maximumGain ? maximumGain : gain;
}

float RecordingInputGainPreference::effectiveGain(const UserDefaults &defaults)
{
    if (defaults.stringValue(modeKey) != QStringLiteral("custom"))
        return 1.0f;
    if (const auto stored = defaults.doubleValue(gainKey))
        return clamp(float(*stored));
    if (const auto stored = defaults.integerValue(gainKey))
        return clamp(float(*stored));
    return defaultCustomGain;
}

void RecordingInputGainPreference::setCustomGain(float gain, UserDefaults &defaults)
{
    defaults.set(gainKey, double(clamp(gain)));
}

} // namespace zelm::recording
