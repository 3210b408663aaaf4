/*
 * Plays one recording file through QMediaPlayer, translating its milliseconds to seconds and its
 * signals to changed and failed. The factory rejects unusable files before a player exists. The
 * media source is set only by the first prepare or play, so errors in the audio itself arrive
 * later through the failed signal.
 */
#include "quicklaunch/views/MediaRecordingRecoveryPlayer.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <stdexcept>

namespace zelm::quicklaunch {

namespace {
const Logger logger("quicklaunch-player");
}

std::unique_ptr<RecordingRecoveryPlayer> MediaRecordingRecoveryPlayer::open(const QString &path)
{
    const QFileInfo info(path);
    // Tested before the size, because QFileInfo reports size 0 for a missing file too. A directory
    // is also rejected here.
    if (!info.isFile())
        throw std::runtime_error("The file does not exist.");
    if (info.size() == 0)
        throw std::runtime_error("The file is empty.");
    if (QMediaDevices::audioOutputs().isEmpty())
        throw std::runtime_error("This computer has no audio output.");
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<RecordingRecoveryPlayer>(new MediaRecordingRecoveryPlayer(path));
}

MediaRecordingRecoveryPlayer::MediaRecordingRecoveryPlayer(const QString &path) : m_path(path)
{
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    // Without an attached output QMediaPlayer would play silently.
    m_player->setAudioOutput(m_output);
    connectGuarded(m_player, &QMediaPlayer::durationChanged, this, logger, "MediaRecordingRecoveryPlayer.duration",
                   [this] { Q_EMIT changed(); });
    connectGuarded(m_player, &QMediaPlayer::playbackStateChanged, this, logger, "MediaRecordingRecoveryPlayer.state",
                   [this] { Q_EMIT changed(); });
    connectGuarded(m_player, &QMediaPlayer::errorOccurred, this, logger, "MediaRecordingRecoveryPlayer.error",
                   [this](QMediaPlayer::Error, const QString &text) {
                       Q_EMIT failed(text.isEmpty() ? QStringLiteral("The file is not playable audio.") : text);
                   });
}

MediaRecordingRecoveryPlayer::~MediaRecordingRecoveryPlayer()
{
    // The player is a child object, deleted only after this body by the QObject destructor, so
    // playback is ended here first.
    m_player->stop();
}

double MediaRecordingRecoveryPlayer::duration() const
{
    // 12500 ms gives 12.5; the value is 0 until the media's length is known.
    return double(m_player->duration()) / 1000.0;
}

double MediaRecordingRecoveryPlayer::currentTime() const
{
    return double(m_player->position()) / 1000.0;
}

void MediaRecordingRecoveryPlayer::setCurrentTime(double seconds)
{
    // Fractions of a millisecond are cut off: 1.2345 s becomes 1234 ms.
    m_player->setPosition(qint64(seconds * 1000.0));
}

bool MediaRecordingRecoveryPlayer::isPlaying() const
{
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

// True means that loading was requested, not that the file is playable. A source already set is
// kept, so repeated calls do not reload it.
bool MediaRecordingRecoveryPlayer::prepareToPlay()
{
    // Loads in the background; the duration arrives with `changed`.
    if (m_player->source().isEmpty())
        m_player->setSource(QUrl::fromLocalFile(m_path));
    return true;
}

bool MediaRecordingRecoveryPlayer::play()
{
    prepareToPlay();
    m_player->play();
    return true;
}

void MediaRecordingRecoveryPlayer::pause()
{
    m_player->pause();
}

void MediaRecordingRecoveryPlayer::stop()
{
    // Unlike pause(), this returns to the beginning; the source stays set, so play() can start
    // again.
    m_player->stop();
}

} // namespace zelm::quicklaunch
