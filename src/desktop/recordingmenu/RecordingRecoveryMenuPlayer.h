#pragma once

#include "core/Clock.h"
#include "recording/playback/RecordingAudio.h"
#include "recording/store/LocalRecording.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QSlider;

namespace zelm::telemetry {
class CrashReporter;
}
namespace zelm::recording {
class LocalRecordingStore;
}

namespace zelm::desktop {

// The inline player of one recording in the recovery menu. Loads (and
// repairs the WAV header of) its file each time it is shown, i.e. when its
// submenu opens, and stops and releases the audio when hidden.
class RecordingRecoveryMenuPlayer final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto refreshInterval = std::chrono::milliseconds(100);

    struct Dependencies {
        recording::LocalRecordingStore *store = nullptr;
        Scheduler *scheduler = nullptr;
        recording::RecordingAudioOpener openAudio; // optional; empty: openWavRecordingAudio
        telemetry::CrashReporter *reporter = nullptr; // null: the shared one
    };

    RecordingRecoveryMenuPlayer(recording::LocalRecording recording, std::function<void(bool)> onReady,
                                Dependencies dependencies, QWidget *parent = nullptr);
    ~RecordingRecoveryMenuPlayer() override;

    void refreshPlayback();
    void togglePlayback();
    void seek();

    bool isLoaded() const { return m_player != nullptr; }
    QPushButton *playButton() const { return m_playButton; }
    QSlider *slider() const { return m_slider; }
    QLabel *timeLabel() const { return m_timeLabel; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void load();
    void unload();
    void showUnavailable();
    bool mayRepairHeader() const;
    void scheduleRefresh();

    recording::LocalRecording m_recording;
    std::function<void(bool)> m_onReady;
    Dependencies m_deps;
    QPushButton *m_playButton = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_timeLabel = nullptr;
    std::unique_ptr<recording::RecordingAudio> m_player;
    std::unique_ptr<ScopedTimer> m_timer;
};

} // namespace zelm::desktop
