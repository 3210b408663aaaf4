/*
 * Builds the mode picker and the custom gain slider, and keeps both in step with the stored
 * preferences. A user's change is written to the defaults first and then handed to the recorder,
 * so a recording under way follows it. The defaults' changed signal leads back to refresh(), which
 * reads both preferences anew and sets the controls. While it does so m_refreshing is set, so the
 * slider's own signal is not taken for an edit.
 */
#include "settings/MicrophoneGainSetting.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/UserDefaults.h"
#include "recording/capture/RecordingInputGainPreference.h"
#include "settings/GainSlider.h"
#include "settings/SettingsControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace zelm::settings {

namespace {

const Logger logger("settings");

using recording::RecordingInputGainMode;
using recording::RecordingInputGainPreference;

// The slider counts tenths.
int sliderValue(double gain)
{
    // Clamped first, then rounded: 0.3 gives 10, 9.0 gives 40, and a stored 2.2999999 gives 23
    // where plain truncation would give 22.
    return int(std::lround(std::clamp(gain, 1.0, 4.0) * 10));
}

} // namespace

QString MicrophoneGainSetting::formatGain(double gain)
{
    // Uses the default locale's decimal sign, so 2.5 may read "2,5×".
    return QLocale().toString(gain, 'f', 1) + QStringLiteral("×");
}

MicrophoneGainSetting::MicrophoneGainSetting(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_deps(std::move(dependencies))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_section = new SettingsSection(QStringLiteral("Microphone Gain"), {}, this);
    layout->addWidget(m_section);

    m_mode = new QComboBox;
    m_mode->setObjectName(QStringLiteral("settings.microphoneGain.mode"));
    m_mode->setAccessibleName(QStringLiteral("Input gain"));
    m_mode->addItem(QStringLiteral("Off (1.0×)"), recording::rawValue(RecordingInputGainMode::off));
    m_mode->addItem(QStringLiteral("Custom"), recording::rawValue(RecordingInputGainMode::custom));
    m_section->addRow(new SettingsFormRow(QStringLiteral("Input gain"), m_mode));

    auto *controls = new QWidget;
    auto *controlsLayout = new QHBoxLayout(controls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    controlsLayout->setSpacing(12);
    // Screen readers hear the factor ("2.5 times"), not the tenths it counts.
    m_slider = new GainSlider(controls);
    m_slider->setObjectName(QStringLiteral("settings.microphoneGain.slider"));
    m_slider->setAccessibleName(QStringLiteral("Custom microphone gain"));
    m_slider->setFixedWidth(180);
    m_value = plainLabel(QString(), controls);
    m_value->setForegroundRole(QPalette::PlaceholderText);
    // Room for the top value's text, so the row hardly shifts while the slider is dragged.
    m_value->setMinimumWidth(m_value->fontMetrics().horizontalAdvance(formatGain(4.0)) + 2);
    controlsLayout->addWidget(m_slider);
    controlsLayout->addWidget(m_value);
    m_customRow = new SettingsFormRow(QStringLiteral("Custom gain"), controls);
    m_section->addRow(m_customRow);

    // activated comes only from the user's choice, not from setCurrentIndex() in refresh(), so
    // this handler needs no m_refreshing test.
    connectGuarded(m_mode, &QComboBox::activated, this, logger, "MicrophoneGainSetting::mode", [this](int index) {
        const auto mode = recording::recordingInputGainModeFromRawValue(m_mode->itemData(index).toString());
        // A raw value that names no mode counts as off. The mode must be stored before the
        // recorder is called, as it applies the stored one.
        RecordingInputGainPreference::setMode(mode.value_or(RecordingInputGainMode::off), m_deps.defaults);
        m_deps.recorder.refreshInputGain();
    });
    connectGuarded(m_slider, &QSlider::valueChanged, this, logger, "MicrophoneGainSetting::slider", [this](int tenths) {
        // valueChanged also fires for setValue(). Without this test, showing a stored 2.34 could
        // write 2.3 over it.
        if (m_refreshing)
            return;
        const double gain = tenths / 10.0;
        m_deps.defaults.set(RecordingInputGainPreference::gainKey, gain);
        m_deps.recorder.setInputGain(float(gain));
    });
    // The handlers above leave the value label alone; it is brought up to date here, as it is when
    // the preference is changed elsewhere.
    connectGuarded(&m_deps.defaults, &UserDefaults::changed, this, logger, "MicrophoneGainSetting::defaults",
                   [this](const QString &key) {
                       if (key == RecordingInputGainPreference::modeKey || key == RecordingInputGainPreference::gainKey)
                           refresh();
                   });
    refresh();
}

void MicrophoneGainSetting::refresh()
{
    m_refreshing = true;
    const UserDefaults &defaults = m_deps.defaults;
    const bool custom = RecordingInputGainPreference::mode(defaults) == RecordingInputGainMode::custom;
    // The indexes follow the order in which the constructor adds the items: off, then custom.
    m_mode->setCurrentIndex(custom ? 1 : 0);
    const double gain = RecordingInputGainPreference::customGain(defaults);
    m_slider->setValue(sliderValue(gain));
    // Read back from the slider, so the text and the spoken factor match its position: a stored
    // 2.34 shows as 2.3×.
    const double shown = m_slider->value() / 10.0;
    m_value->setText(formatGain(shown));
    m_slider->setAccessibleDescription(GainSlider::spokenFactor(shown));
    m_customRow->setVisible(custom);
    m_refreshing = false;
}

} // namespace zelm::settings

#include "moc_MicrophoneGainSetting.cpp"
