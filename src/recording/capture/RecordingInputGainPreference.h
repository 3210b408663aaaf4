#pragma once

#include <QString>

#include <array>
#include <optional>

namespace zelm {
class UserDefaults;
}

namespace zelm::recording {

// Whether the custom microphone gain applies.
enum class RecordingInputGainMode { off, custom };

inline constexpr std::array<RecordingInputGainMode, 2> allRecordingInputGainModes = {RecordingInputGainMode::off,
                                                                                    RecordingInputGainMode::custom};

// "off" or "custom".
QString rawValue(RecordingInputGainMode mode);
std::optional<RecordingInputGainMode> recordingInputGainModeFromRawValue(const QString &raw);

// The microphone's software gain as the user chose it in the settings: a
// mode and a custom level, a linear factor between 1 and 4. Unusable stored
// values read as their defaults.
class RecordingInputGainPreference {
public:
    static constexpr float minimumGain = 1.0f;
    static constexpr float maximumGain = 4.0f;
    static constexpr float defaultCustomGain = 2.0f;

    static const QString modeKey; // "recordingInputGainMode"
    static const QString gainKey; // "recordingInputGain"

    // Custom only when the stored mode is "custom".
    static RecordingInputGainMode mode(const UserDefaults &defaults);
    static void setMode(RecordingInputGainMode mode, UserDefaults &defaults);
    // The stored level clamped to 1…4; 2.0 when absent or not a finite number.
    static float customGain(const UserDefaults &defaults);
    // Stores the clamped value (2.0 for a value that is not a finite
    // number); the mode stays as it is.
    static void setCustomGain(float gain, UserDefaults &defaults);
    // The custom level in custom mode, otherwise 1.0.
    static float effectiveGain(const UserDefaults &defaults);
    // Once, at launch: installs from before the setting keep a custom 2.0
    // (or the level they stored), new installs start with the gain off.
    static void migrateIfNeeded(bool wasExistingInstall, UserDefaults &defaults);

    static float clamp(float gain);
};

} // namespace zelm::recording
