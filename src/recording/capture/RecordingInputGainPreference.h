#pragma once

namespace zelm {
class UserDefaults;
}

namespace zelm::recording {

// The microphone's software gain as the user chose it in the settings.
class RecordingInputGainPreference {
public:
    static constexpr float minimumGain = 1.0f;
    static constexpr float maximumGain = 4.0f;
    static constexpr float defaultCustomGain = 2.0f;

    // "custom" mode: the stored "recordingInputGain" clamped to 1…4 (2.0 when
    // absent); any other mode: 1.0.
    static float effectiveGain(const UserDefaults &defaults);
    // Stores the clamped value; the mode stays as it is.
    static void setCustomGain(float gain, UserDefaults &defaults);
    static float clamp(float gain);
};

} // namespace zelm::recording
