/*
 * Keeps the microphone gain in the user defaults as two values, a mode and a custom level.
 * Recording asks effectiveGain, which uses the level in custom mode and 1.0 otherwise, so
 * switching the mode off does not lose the level.
 */
#include "recording/capture/RecordingInputGainPreference.h"

#include "core/UserDefaults.h"

#include <cmath>

namespace zelm::recording {

const QString RecordingInputGainPreference::modeKey = QStringLiteral("recordingInputGainMode");
const QString RecordingInputGainPreference::gainKey = QStringLiteral("recordingInputGain");

QString rawValue(RecordingInputGainMode mode)
{
    return mode == RecordingInputGainMode::custom ? QStringLiteral("custom") : QStringLiteral("off");
}

// Unlike mode(), which reads unknown text as off, this reports it as nullopt.
std::optional<RecordingInputGainMode> recordingInputGainModeFromRawValue(const QString &raw)
{
    if (raw == QLatin1String("off"))
        return RecordingInputGainMode::off;
    if (raw == QLatin1String("custom"))
        return RecordingInputGainMode::custom;
    return std::nullopt;
}

float RecordingInputGainPreference::clamp(float gain)
{
    // NaN would silence the recording; it is no amplification at all.
    if (std::isnan(gain) || gain <= minimumGain)
        return minimumGain;
    return gain > maximumGain ? maximumGain : gain;
}

RecordingInputGainMode RecordingInputGainPreference::mode(const UserDefaults &defaults)
{
    // A missing or unknown value counts as off, so amplification needs an explicit choice.
    return defaults.stringValue(modeKey) == QStringLiteral("custom") ? RecordingInputGainMode::custom
                                                                      : RecordingInputGainMode::off;
}

void RecordingInputGainPreference::setMode(RecordingInputGainMode mode, UserDefaults &defaults)
{
    defaults.set(modeKey, rawValue(mode));
}

float RecordingInputGainPreference::customGain(const UserDefaults &defaults)
{
    std::optional<double> stored = defaults.doubleValue(gainKey);
    // The level may be stored as a whole number, which the double lookup might not return.
    if (!stored) {
        if (const auto integer = defaults.integerValue(gainKey))
            stored = double(*integer);
    }
    // A level that is not a number (a hand-edited file) is no level at all.
    if (!stored || !std::isfinite(*stored))
        return defaultCustomGain;
    return clamp(float(*stored));
}

void RecordingInputGainPreference::setCustomGain(float gain, UserDefaults &defaults)
{
    // Infinity is replaced by the default here; clamp alone would turn it into the maximum.
    defaults.set(gainKey, double(std::isfinite(gain) ? clamp(gain) : defaultCustomGain));
}

float RecordingInputGainPreference::effectiveGain(const UserDefaults &defaults)
{
    return mode(defaults) == RecordingInputGainMode::custom ? customGain(defaults) : 1.0f;
}

void RecordingInputGainPreference::migrateIfNeeded(bool wasExistingInstall, UserDefaults &defaults)
{
    // Both paths below write the mode, so later runs end here and leave the user's choice alone.
    if (defaults.contains(modeKey))
        return;
    if (!wasExistingInstall) {
        setMode(RecordingInputGainMode::off, defaults);
        return;
    }
    setMode(RecordingInputGainMode::custom, defaults);
    // An existing install keeps a level it already has; only a missing one gets the default.
    if (!defaults.contains(gainKey))
        setCustomGain(defaultCustomGain, defaults);
}

} // namespace zelm::recording
