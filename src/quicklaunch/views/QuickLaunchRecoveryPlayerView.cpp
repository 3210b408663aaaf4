/*
 * Plays one recording, with a play button, a seek slider and two time labels, or shows an error
 * line when it can't be opened. The constructor builds the widgets, tries to make the player once
 * and renders. Afterwards toggling, stopping, seeking and ticking change the player and the
 * fields, then call render(), which copies the fields to the widgets. During playback a one-shot
 * timer calls tick(), which reads the player's position and arms the next one, so the chain ends
 * when playback does.
 */
#include "quicklaunch/views/QuickLaunchRecoveryPlayerView.h"

#include "core/ExceptionText.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "recording/playback/WavRecordingAudio.h"
#include "recording/store/WavHeaderRepair.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zelm::quicklaunch {

namespace {
const Logger logger("quicklaunch-recovery");
// The slider works in milliseconds.
constexpr double sliderScale = 1000.0;

// A press on the track puts the handle there (a seek) and goes on as a drag
// of it, instead of stepping a page towards the press.
class SeekSlider final : public QSlider {
public:
    using QSlider::QSlider;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Other buttons, a disabled slider and an empty range go straight to the default handling,
        // as does a press on the handle itself.
        if (event->button() == Qt::LeftButton && isEnabled() && maximum() > minimum()) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            const QPoint at = event->position().toPoint();
            if (!handle.contains(at)) {
                const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
                // The handle's left edge travels the groove's width less its own. With a groove of
                // 200 and a handle of 12 the span is 188; a press at 100 gives 100 - 6 = 94, half
                // the range, with the handle centred under the pointer. The minimum of 1 keeps the
                // clamp's bounds in order when the groove is no wider than the handle.
                const int span = std::max(1, groove.width() - handle.width());
                const int offset = std::clamp(at.x() - groove.x() - handle.width() / 2, 0, span);
                const int value = QStyle::sliderValueFromPosition(minimum(), maximum(), offset, span, option.upsideDown);
                setSliderPosition(value);
                // Sent by hand, because QSlider emits this on a position change only while the
                // handle is held down, and it isn't yet.
                Q_EMIT sliderMoved(value);
            }
        }
        // Comes last: the handle now lies under the pointer, so the default handling takes the
        // press as the start of a drag.
        QSlider::mousePressEvent(event);
    }
};
// Below a WAV header's size there is nothing to repair.
constexpr qint64 bareHeaderBytes = 44;

QString colorText(const QColor &color) { return color.name(QColor::HexArgb); }
} // namespace

QString QuickLaunchRecoveryPlayerView::format(double seconds)
{
    // A value no player reports (NaN, infinite, out of range) reads as 0:00.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= double(std::numeric_limits<long long>::max()))
        seconds = 0;
    // Cuts off the fraction, so 75.9 reads 1:15. Minutes aren't carried into hours: 3725 seconds
    // read 62:05. The test above must come first, as converting a NaN or an out-of-range double to
    // an integer is undefined.
    const long long whole = static_cast<long long>(std::trunc(seconds));
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

QuickLaunchRecoveryPlayerView::QuickLaunchRecoveryPlayerView(const QString &filePath, PlayerFactory makePlayer,
                                                             Scheduler &scheduler, const QuickLaunchPalette &palette,
                                                             QWidget *parent)
    : QWidget(parent), m_scheduler(scheduler), m_palette(palette)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setStyleSheet(QStringLiteral("color:%1;background:transparent;font-size:12px").arg(colorText(m_palette.danger)));
    m_error->hide();
    col->addWidget(m_error);

    m_controls = new QWidget(this);
    auto *block = new QVBoxLayout(m_controls);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_play = new QToolButton(m_controls);
    m_play->setObjectName(QStringLiteral("recovery.playback"));
    m_play->setCursor(Qt::PointingHandCursor);
    m_play->setFocusPolicy(Qt::NoFocus);
    m_play->setIconSize(QSize(16, 16));
    m_play->setFixedSize(30, 30);
    m_play->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:1px solid %2;border-radius:15px}"
                                         "QToolButton:disabled{background:transparent}")
                              .arg(colorText(m_palette.selection), colorText(m_palette.border)));
    row->addWidget(m_play);
    m_slider = new SeekSlider(Qt::Horizontal, m_controls);
    m_slider->setAccessibleName(QStringLiteral("Playback position"));
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal{height:4px;background:%1;border-radius:2px}"
                                           "QSlider::sub-page:horizontal{background:%2;border-radius:2px}"
                                           "QSlider::handle:horizontal{width:12px;margin:-4px 0;border-radius:6px;"
                                           "background:%3}")
                                .arg(colorText(m_palette.border), colorText(m_palette.accent), colorText(m_palette.foreground)));
    row->addWidget(m_slider, 1);
    block->addLayout(row);
    auto *times = new QHBoxLayout;
    QFont mono = font();
    mono.setPixelSize(11);
    // Digits of equal width keep the labels steady as the time runs.
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    m_elapsed = new QLabel(m_controls);
    m_total = new QLabel(m_controls);
    for (QLabel *l : {m_elapsed, m_total}) {
        l->setFont(mono);
        l->setStyleSheet(QStringLiteral("color:%1;background:transparent").arg(colorText(m_palette.secondary)));
    }
    times->addWidget(m_elapsed);
    times->addStretch(1);
    times->addWidget(m_total);
    block->addLayout(times);
    col->addWidget(m_controls);

    connectGuarded(m_play, &QToolButton::clicked, this, logger, "QuickLaunchRecoveryPlayerView.toggle",
                   [this] { togglePlayback(); });
    // Listens to sliderMoved and not valueChanged, so it hears the user's moves and not the
    // playback position. A value of 12500 seeks to 12.5 seconds.
    connectGuarded(m_slider, &QSlider::sliderMoved, this, logger, "QuickLaunchRecoveryPlayerView.seek",
                   [this](int value) { seek(double(value) / sliderScale); });

    // Comes after the widgets are built: a failure here is just stored, and render() then shows
    // either the error or the controls.
    setupPlayer(filePath, makePlayer);
    render();
}

QuickLaunchRecoveryPlayerView::~QuickLaunchRecoveryPlayerView()
{
    // The pending callback captures this, so it is cancelled before the fields go away.
    stopProgressTimer();
    if (m_player)
        m_player->stop();
}

// The checks run before the file is opened, so a missing file, an empty one and a computer without
// sound each get their own message instead of a general failure to play. Throws on failure and
// doesn't return null.
std::unique_ptr<recording::RecordingAudio> QuickLaunchRecoveryPlayerView::openRecording(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw std::runtime_error("The file does not exist.");
    if (info.size() == 0)
        throw std::runtime_error("The file is empty.");
    if (!recording::hasAudioOutput())
        throw std::runtime_error("This computer has no audio output.");
    std::unique_ptr<recording::RecordingAudio> audio = recording::openWavRecordingAudio(path);
    if (!audio)
        throw std::runtime_error("The file is not playable audio.");
    return audio;
}

void QuickLaunchRecoveryPlayerView::setupPlayer(const QString &filePath, const PlayerFactory &makePlayer)
{
    // A file left open by a crash has header sizes that stop short.
    const QFileInfo info(filePath);
    const qint64 size = info.exists() ? info.size() : 0;
    // Has to happen before makePlayer, so that the player reads the header after the repair. A
    // missing file counts as size 0 and is skipped, as is one of exactly 44 bytes.
    if (size > bareHeaderBytes)
        recording::WAVHeaderRepair::repair(filePath, size);
    try {
        // An unset factory and a null player are thrown as errors too, so they end in the same
        // handler as a factory that throws.
        if (!makePlayer)
            throw std::runtime_error("No audio player.");
        m_player = makePlayer(filePath);
        if (!m_player)
            throw std::runtime_error("No audio player.");
    } catch (...) {
        // After a failure there is no player and m_loadError is set. Nothing escapes to the
        // constructor, so the view still exists and can show the message.
        m_player.reset();
        m_loadError = QStringLiteral("Could not open recording: ") + describeException(std::current_exception());
        return;
    }
    m_duration = m_player->duration();
}

double QuickLaunchRecoveryPlayerView::sliderRange() const
{
    // A duration of zero would leave the slider without a range; 0.01 seconds gives it 10 steps.
    return std::max(m_duration, 0.01);
}

QString QuickLaunchRecoveryPlayerView::playButtonLabel() const
{
    return m_isPlaying ? QStringLiteral("Pause") : QStringLiteral("Play");
}

// The timer follows the playing flag: a paused player isn't polled. Without a player this does
// nothing.
void QuickLaunchRecoveryPlayerView::togglePlayback()
{
    if (!m_player)
        return;
    if (m_isPlaying) {
        m_player->pause();
        m_isPlaying = false;
        stopProgressTimer();
    } else {
        m_player->play();
        m_isPlaying = true;
        startProgressTimer();
    }
    render();
}

// Also works without a player, when it just resets the fields and redraws.
void QuickLaunchRecoveryPlayerView::stopPlayback()
{
    if (m_player) {
        m_player->stop();
        m_player->setCurrentTime(0);
    }
    m_isPlaying = false;
    m_currentTime = 0;
    stopProgressTimer();
    render();
}

// Stores the position itself instead of waiting for a tick, since none comes while paused. Playing
// or paused stays as it was. The value isn't clamped here; from the slider it is already within
// range.
void QuickLaunchRecoveryPlayerView::seek(double seconds)
{
    m_currentTime = seconds;
    if (m_player)
        m_player->setCurrentTime(seconds);
    render();
}

void QuickLaunchRecoveryPlayerView::startProgressTimer()
{
    // Cancels a tick still pending, so two chains never run side by side.
    stopProgressTimer();
    m_timer = m_scheduler.schedule(progressInterval, [this] {
        // This timer has fired, so its id is cleared before tick(), which may store a new one.
        m_timer = 0;
        tick();
    });
}

void QuickLaunchRecoveryPlayerView::stopProgressTimer()
{
    // 0 stands for no pending timer, which makes repeated calls harmless.
    if (m_timer != 0)
        m_scheduler.cancel(m_timer);
    m_timer = 0;
}

void QuickLaunchRecoveryPlayerView::tick()
{
    if (!m_player)
        return;
    m_currentTime = m_player->currentTime();
    m_duration = m_player->duration();
    if (!m_player->isPlaying()) {
        // The end was reached, or the player stopped on its own.
        m_isPlaying = false;
        render();
        // Returns without arming the timer again, which ends the chain until the next play.
        return;
    }
    render();
    startProgressTimer();
}

void QuickLaunchRecoveryPlayerView::render()
{
    m_error->setVisible(m_loadError.has_value());
    m_controls->setVisible(!m_loadError);
    if (m_loadError) {
        m_error->setText(QStringLiteral("\u26A0 ") + *m_loadError);
        // The controls are hidden now, so there is no need to update them.
        return;
    }
    const bool ready = m_player != nullptr;
    m_play->setEnabled(ready);
    m_slider->setEnabled(ready);
    const QString name = m_isPlaying ? QStringLiteral("pause") : QStringLiteral("play");
    m_play->setIcon(QIcon(QPixmap::fromImage(
        quickLaunchIcon(name, 16, ready ? m_palette.foreground : m_palette.tertiary, devicePixelRatioF()))));
    m_play->setToolTip(playButtonLabel());
    m_play->setAccessibleName(playButtonLabel());
    // A sliderMoved sent from the changes below would come back as a seek and call render() again.
    const QSignalBlocker quiet(m_slider);
    // The range is set before the value, because setValue clamps to the current range. A duration
    // of 75.5 seconds gives 0 to 75500.
    m_slider->setRange(0, int(std::lround(sliderRange() * sliderScale)));
    // While the user holds the handle it stays with the pointer; otherwise each tick would pull it
    // back to the playback position.
    if (!m_slider->isSliderDown())
        m_slider->setValue(int(std::lround(m_currentTime * sliderScale)));
    m_elapsed->setText(format(m_currentTime));
    m_total->setText(format(m_duration));
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchRecoveryPlayerView.cpp"
