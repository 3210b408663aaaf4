/*
 * Sends the recorder's state to the page as an event while the tab is active and its window
 * visible. The setup call makes a driver with two callbacks: one asks whether a push is allowed,
 * the other reads the source, builds the JSON and evaluates the script. The last text sent is kept
 * for comparison, and clearing it lets an unchanged state go out again.
 */
#include "webview/page/RecordingStateBridge.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelm::webview {

QString recordingStateJSON(RecordingStateBridgeDriver::State state, double durationSeconds, bool recoveryAvailable)
{
    using State = RecordingStateBridgeDriver::State;
    // A state that is neither recording nor paused is reported as idle.
    const char *word = "idle";
    if (state == State::recording)
        word = "recording";
    else if (state == State::paused)
        word = "paused";
    // Converting a non-finite or huge double to an integer is undefined.
    double whole = std::isfinite(durationSeconds) ? std::trunc(durationSeconds) : 0.0;
    constexpr double ceiling = double(std::numeric_limits<qint64>::max() / 1000);
    whole = std::clamp(whole, -ceiling, ceiling);
    // The fraction is gone before scaling: 12.9 seconds becomes 12 and then 12000. Two reads
    // within the same second therefore give the same duration.
    const qint64 durationMs = qint64(whole) * 1000;
    return QStringLiteral("{\"state\":\"%1\",\"durationMs\":%2,\"recoveryAvailable\":%3}")
        .arg(QLatin1String(word), QString::number(durationMs),
             recoveryAvailable ? QStringLiteral("true") : QStringLiteral("false"));
}

QString recordingStateEventScript(const QString &json)
{
    return QStringLiteral("window.dispatchEvent(new CustomEvent('zelm:native-recording-state',{detail:") + json
        + QStringLiteral("}));");
}

RecordingStateBridge::RecordingStateBridge(RecordingStateBridgeHost &host, RecordingStateSource source,
                                           Scheduler &scheduler, RecordingStateBridgeDriver::ScheduleTick scheduleTick)
    : m_host(host)
    , m_source(std::move(source))
    , m_scheduler(scheduler)
    , m_scheduleTick(std::move(scheduleTick))
    , m_self(std::make_shared<RecordingStateBridge *>(this))
{
}

RecordingStateBridge::~RecordingStateBridge()
{
    // Goes first, so that the driver's callbacks find their weak pointer expired while the driver
    // is torn down.
    m_self.reset();
    m_driver.reset();
}

void RecordingStateBridge::setupRecordingStateBridge()
{
    // A newly loaded page has received nothing yet, so the old text must not hold back the first
    // push.
    m_lastRecordingStateJSON.reset();
    if (m_driver) {
        m_driver->refresh();
        return;
    }
    std::weak_ptr<RecordingStateBridge *> weak = m_self;
    m_driver = std::make_unique<RecordingStateBridgeDriver>(
        m_source.state, m_source.recoveryAvailable,
        [weak] {
            auto self = weak.lock();
            return self && (*self)->canPushRecordingState();
        },
        m_scheduleTick,
        [weak] {
            if (auto self = weak.lock())
                (*self)->pushRecordingStateIfNeeded();
        },
        m_scheduler);
    // Runs a pass at once, so an eligible tab pushes its state before this call returns.
    m_driver->start();
}

void RecordingStateBridge::refreshRecordingStateBridge()
{
    if (m_driver)
        m_driver->refresh();
}

void RecordingStateBridge::observedValueChanged()
{
    if (m_driver)
        m_driver->observedValueChanged();
}

bool RecordingStateBridge::canPushRecordingState() const
{
    return m_host.hasWebViewAndTab() && m_host.isActiveTab() && m_host.windowVisible();
}

void RecordingStateBridge::pushRecordingStateIfNeeded()
{
    // Checked here as well because resendRecordingState() arrives without going through the
    // driver.
    if (!canPushRecordingState())
        return;
    const QString json = recordingStateJSON(m_source.state(), m_source.durationSeconds(), m_source.recoveryAvailable());
    if (m_lastRecordingStateJSON == json)
        return;
    m_lastRecordingStateJSON = json;
    m_host.evaluate(recordingStateEventScript(json));
}

void RecordingStateBridge::resendRecordingState()
{
    m_lastRecordingStateJSON.reset();
    pushRecordingStateIfNeeded();
}

void RecordingStateBridge::prepareForRemoval()
{
    if (m_driver)
        m_driver->stop();
    // With no driver left, refreshes and change notices do nothing until a setup call builds a new
    // one.
    m_driver.reset();
}

} // namespace zelm::webview
