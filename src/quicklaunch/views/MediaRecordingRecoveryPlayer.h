#pragma once

#include "quicklaunch/views/RecordingRecoveryPlayer.h"

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace zelm::quicklaunch {

// The recovery player over Qt Multimedia, on the default audio output.
class MediaRecordingRecoveryPlayer final : public RecordingRecoveryPlayer {
    Q_OBJECT
public:
    // Throws std::runtime_error when the file is missing or empty, or this
    // computer has no audio output.
    static std::unique_ptr<RecordingRecoveryPlayer> open(const QString &path);
    ~MediaRecordingRecoveryPlayer() override;

    double duration() const override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    bool isPlaying() const override;
    bool prepareToPlay() override;
    bool play() override;
    void pause() override;
    void stop() override;

private:
    explicit MediaRecordingRecoveryPlayer(const QString &path);

    QString m_path;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
};

} // namespace zelm::quicklaunch
