#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QSlider;

namespace zelm {
class UserDefaults;
}

namespace zelm::settings {

class SettingsSection;

// The recorder's software gain, as the gain rows change it.
class LiveInputGain {
public:
    virtual ~LiveInputGain() = default;
    // Clamps and stores the factor, and applies it to a recording under way.
    virtual void setInputGain(float gain) = 0;
    // Applies the stored mode and factor to a recording under way.
    virtual void refreshInputGain() = 0;
};

// The "Microphone Gain" rows: off (1.0×) or a custom software gain from
// 1.0× to 4.0× in steps of 0.1, applied at once to a recording in progress.
class MicrophoneGainSetting final : public QWidget {
    Q_OBJECT
public:
    // Both required: a change reaches the recording under way through
    // `recorder`, not only the stored preferences.
    struct Dependencies {
        UserDefaults &defaults;
        LiveInputGain &recorder;
    };

    explicit MicrophoneGainSetting(Dependencies dependencies, QWidget *parent = nullptr);

    QComboBox *modePicker() const { return m_mode; }
    QSlider *slider() const { return m_slider; }
    QLabel *valueText() const { return m_value; }
    QWidget *customRow() const { return m_customRow; }

    static QString formatGain(double gain);

private:
    void refresh();

    Dependencies m_deps;
    SettingsSection *m_section = nullptr;
    QComboBox *m_mode = nullptr;
    QWidget *m_customRow = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_value = nullptr;
    bool m_refreshing = false;
};

} // namespace zelm::settings
