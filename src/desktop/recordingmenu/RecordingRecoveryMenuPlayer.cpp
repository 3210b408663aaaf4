/*
 * Plays one recording inside its submenu, holding the audio only while the widget is visible.
 * Showing it runs load, which finds the file, repairs the header if that is allowed, opens the
 * audio and starts a repeating refresh; hiding or destroying it runs unload. Slider and button act
 * on m_player, and refreshPlayback then copies the player's state back to the widgets. A null
 * m_player means nothing is loaded, and the playback methods check for it. The slider counts
 * milliseconds while the audio interface counts seconds, so each crossing goes through
 * sliderScale.
 */
#include "desktop/recordingmenu/RecordingRecoveryMenuPlayer.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "desktop/recordingmenu/RecordingMenuModel.h"
#include "recording/playback/WavRecordingAudio.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/store/WavHeaderRepair.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zelm::desktop {

namespace {
const Logger logger("desktop-recording-menu");
} // namespace

using recording::LocalRecording;

namespace {
// The slider counts milliseconds; QSlider is integral.
constexpr double sliderScale = 1000.0;

void setPlayIcon(QPushButton *button, bool playing)
{
    const QString name = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
    button->setIcon(QIcon::fromTheme(playing ? QStringLiteral("media-playback-pause")
                                             : QStringLiteral("media-playback-start")));
    // Themes may lack the icon, and then a glyph stands in; the other branch clears the text so
    // that icon and glyph never show together.
    if (button->icon().isNull())
        button->setText(playing ? QStringLiteral("\u275A\u275A") : QStringLiteral("\u25B6"));
    else
        button->setText(QString());
    button->setToolTip(name);
    button->setAccessibleName(name);
}
} // namespace

RecordingRecoveryMenuPlayer::RecordingRecoveryMenuPlayer(LocalRecording recording,
                                                         std::function<void(bool)> onReady,
                                                         Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_recording(std::move(recording)), m_onReady(std::move(onReady)),
      m_deps(std::move(dependencies))
{
    // Fill in the defaults once here, so that load can use the scheduler and the opener without
    // checking them. The store has no default and may stay null.
    if (!m_deps.scheduler)
        m_deps.scheduler = &Scheduler::system();
    if (!m_deps.openAudio)
        m_deps.openAudio = recording::openWavRecordingAudio;

    m_playButton = new QPushButton(this);
    m_playButton->setFixedWidth(34);
    setPlayIcon(m_playButton, false);
    connectGuarded(m_playButton, &QPushButton::clicked, this, logger, "RecordingRecoveryMenuPlayer::play",
                   [this] { togglePlayback(); });

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, int(sliderScale));
    m_slider->setValue(0);
    m_slider->setTracking(true);
    m_slider->setAccessibleName(QStringLiteral("Playback position"));
    // sliderMoved comes from the user dragging the handle, not from setValue, so the periodic
    // refresh does not come back as a seek.
    connectGuarded(m_slider, &QSlider::sliderMoved, this, logger, "RecordingRecoveryMenuPlayer::sliderMoved",
                   [this] { seek(); });
    // Qt emits actionTriggered before the slider's value is updated. Seeking directly would read
    // the old value, hence the queued call; drags are left to the sliderMoved connection above.
    connectGuarded(m_slider, &QSlider::actionTriggered, this, logger, "RecordingRecoveryMenuPlayer::sliderAction",
                   [this](int action) {
                       // Clicks and keys on the track move it too; apply once it has moved.
                       if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
                           QMetaObject::invokeMethod(
                               this, guarded(logger, "RecordingRecoveryMenuPlayer::seek", [this] { seek(); }),
                               Qt::QueuedConnection);
                   });

    m_timeLabel = new QLabel(this);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(std::max(1.0, QFont().pointSizeF() * 0.85));
    m_timeLabel->setFont(font);
    m_timeLabel->setForegroundRole(QPalette::PlaceholderText);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_playButton);
    row->addWidget(m_slider, 1);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(14, 0, 14, 0);
    column->addStretch(1);
    column->addLayout(row);
    column->addWidget(m_timeLabel, 0, Qt::AlignLeft);
    column->addStretch(1);

    resize(300, 68);
    setMinimumSize(300, 68);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

RecordingRecoveryMenuPlayer::~RecordingRecoveryMenuPlayer()
{
    unload();
}

void RecordingRecoveryMenuPlayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    load();
}

void RecordingRecoveryMenuPlayer::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    unload();
}

// Asks the store for the current entry instead of trusting m_recording, a copy taken at
// construction whose status may be out of date. An entry that has left the store is refused too.
bool RecordingRecoveryMenuPlayer::mayRepairHeader() const
{
    // The header is rewritten in place: never under an upload reading the
    // file, nor under a recorder still writing it.
    if (!m_deps.store)
        return false;
    const std::optional<LocalRecording> current = m_deps.store->recording(m_recording.id);
    if (!current || m_deps.store->hasUploadTask(m_recording.id))
        return false;
    return current->uploadStatus == LocalRecording::UploadStatus::Pending
        || current->uploadStatus == LocalRecording::UploadStatus::Failed;
}

void RecordingRecoveryMenuPlayer::load()
{
    // Starting from the unloaded state means a repeated show event cannot leave an earlier player
    // or timer running.
    unload();
    const QString path = m_deps.store ? m_deps.store->resolveFileURL(m_recording).toLocalFile() : QString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile()) {
        showUnavailable();
        return;
    }
    // Must come before openAudio, so that the opener reads the header as repaired.
    if (info.size() > 44 && mayRepairHeader())
        recording::WAVHeaderRepair::repair(path, info.size(), m_deps.reporter);
    m_player = m_deps.openAudio(path);
    if (!m_player) {
        showUnavailable();
        return;
    }
    // Rounding up keeps the very end reachable: 2.3456 s gives a maximum of 2346. The floor of
    // 0.01 s gives an empty recording a range of 0 to 10 instead of an empty one.
    m_slider->setRange(0, int(std::ceil(std::max(m_player->duration(), 0.01) * sliderScale)));
    m_playButton->setEnabled(true);
    m_slider->setEnabled(true);
    if (m_onReady)
        m_onReady(true);
    refreshPlayback();
    m_timer = std::make_unique<ScopedTimer>(*m_deps.scheduler);
    scheduleRefresh();
}

void RecordingRecoveryMenuPlayer::scheduleRefresh()
{
    if (!m_timer)
        return;
    // Each tick arms the next one through this method; the chain ends once unload has dropped
    // m_timer.
    m_timer->start(refreshInterval, [this] {
        refreshPlayback();
        scheduleRefresh();
    });
}

void RecordingRecoveryMenuPlayer::unload()
{
    // The timer goes first, so no refresh is pending while the player is stopped and released.
    // Calling this with nothing loaded is harmless, which the destructor and load rely on.
    m_timer.reset();
    if (m_player) {
        m_player->stop();
        m_player.reset();
    }
}

void RecordingRecoveryMenuPlayer::showUnavailable()
{
    m_playButton->setEnabled(false);
    m_slider->setEnabled(false);
    m_timeLabel->setText(QStringLiteral("Recording file unavailable"));
    if (m_onReady)
        m_onReady(false);
}

void RecordingRecoveryMenuPlayer::refreshPlayback()
{
    if (!m_player)
        return;
    const double now = m_player->currentTime();
    // While the user holds the handle it is left alone, or each tick would pull it back to the
    // playing position. The blocker keeps the widget's own updates from being signalled as value
    // changes.
    if (!m_slider->isSliderDown()) {
        const QSignalBlocker quiet(m_slider);
        // The cap of 1e6 seconds becomes 1e9 on the slider's scale, which still fits an int.
        m_slider->setValue(int(std::clamp(now, 0.0, 1e6) * sliderScale));
    }
    setPlayIcon(m_playButton, m_player->isPlaying());
    m_timeLabel->setText(playbackTimeText(now, m_player->duration()));
}

void RecordingRecoveryMenuPlayer::togglePlayback()
{
    if (!m_player)
        return;
    if (m_player->isPlaying()) {
        m_player->pause();
    } else {
        // At the end of the recording, Play starts over from the beginning instead of having
        // nothing left to play.
        if (m_player->currentTime() >= m_player->duration())
            m_player->setCurrentTime(0);
        m_player->play();
    }
    refreshPlayback();
}

void RecordingRecoveryMenuPlayer::seek()
{
    // The slider value is in milliseconds: 1500 seeks to 1.5 s. During a drag the refresh that
    // follows updates the label but not the handle.
    if (m_player)
        m_player->setCurrentTime(double(m_slider->value()) / sliderScale);
    refreshPlayback();
}

} // namespace zelm::desktop

#include "moc_RecordingRecoveryMenuPlayer.cpp"
