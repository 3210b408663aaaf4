#pragma once

#include "quicklaunch/views/QuickLaunchPalette.h"

#include "core/Clock.h"
#include "recording/playback/RecordingAudio.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace zelm::quicklaunch {

// Plays a local recording in the recovery view: play/pause, a position
// slider, elapsed and total time; or the reason it cannot be opened.
// The WAV header of a file cut short is repaired before it is opened.
class QuickLaunchRecoveryPlayerView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto progressInterval = std::chrono::milliseconds(100);
    // Throws, with the reason a person reads, when the file cannot be
    // opened as audio.
    using PlayerFactory = std::function<std::unique_ptr<recording::RecordingAudio>(const QString &path)>;

    // The recording's WAV on the default audio output. Throws when the file
    // is missing, empty or not playable, or this computer has no output.
    static std::unique_ptr<recording::RecordingAudio> openRecording(const QString &path);

    QuickLaunchRecoveryPlayerView(const QString &filePath, PlayerFactory makePlayer, Scheduler &scheduler,
                                  const QuickLaunchPalette &palette, QWidget *parent = nullptr);
    ~QuickLaunchRecoveryPlayerView() override;

    // "m:ss" of the whole seconds; minutes are not carried into hours.
    static QString format(double seconds);

    void togglePlayback();
    // Stops and rewinds; the player stays loaded.
    void stopPlayback();
    // Seeks, playing or not.
    void seek(double seconds);

    bool hasPlayer() const { return m_player != nullptr; }
    bool isPlaying() const { return m_isPlaying; }
    double currentTime() const { return m_currentTime; }
    double duration() const { return m_duration; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    // The slider's upper end: never below 0.01 s.
    double sliderRange() const;
    QString playButtonLabel() const;
    QToolButton *playButton() const { return m_play; }
    QSlider *slider() const { return m_slider; }

private:
    void setupPlayer(const QString &filePath, const PlayerFactory &makePlayer);
    void startProgressTimer();
    void stopProgressTimer();
    void tick();
    void render();

    Scheduler &m_scheduler;
    QuickLaunchPalette m_palette;
    std::unique_ptr<recording::RecordingAudio> m_player;
    bool m_isPlaying = false;
    double m_currentTime = 0;
    double m_duration = 0;
    std::optional<QString> m_loadError;
    TimerId m_timer = 0;
    QWidget *m_controls = nullptr;
    QLabel *m_error = nullptr;
    QToolButton *m_play = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_elapsed = nullptr;
    QLabel *m_total = nullptr;
};

} // namespace zelm::quicklaunch
