/*
 * Pushes the app's state into the search page: the theme and voice state as scripts run through
 * the page host, the recording state as JSON through the host's dispatch. Nothing is queued here,
 * so a push made before the page is ready is dropped. The recording state has a driver, created by
 * startRecordingState, that calls back into publishRecordingState. The last JSON sent is
 * remembered to drop repeats, and is cleared wherever the page must get the state again even if
 * nothing changed.
 */
#include "searchpanel/SearchPageMirror.h"

#include "searchpanel/SearchPageHost.h"
#include "searchpanel/SearchPageOrigin.h"
#include "searchpanel/SearchPanelBridgeHandler.h"
#include "searchpanel/SearchPanelWindow.h"
#include "webview/page/RecordingStateBridgeDriver.h"
#include "webview/policy/PageEventScripts.h"

#include <QJsonObject>

#include <cmath>

namespace zelm::searchpanel {

SearchPageMirror::SearchPageMirror(Host &host, const SearchPanelEnvironment &env, SearchPanelRecorder &recorder,
                                   Scheduler &scheduler, SearchPanelWindow &window, SearchPageHost &page)
    : m_host(host), m_env(env), m_recorder(recorder), m_scheduler(scheduler), m_window(window), m_page(page)
{
}

SearchPageMirror::~SearchPageMirror() = default;

QString SearchPageMirror::storedTheme() const
{
    const QString theme = m_env.storedTheme ? m_env.storedTheme() : QString();
    // The comparison is case-sensitive, so "Dark" also ends as "system".
    if (theme == QLatin1String("system") || theme == QLatin1String("light") || theme == QLatin1String("dark"))
        return theme;
    return QStringLiteral("system");
}

void SearchPageMirror::applyTheme(const QString &theme)
{
    // Unlike storedTheme, an unknown name does not fall back to "system": window and page keep the
    // looks they have.
    if (theme != QLatin1String("system") && theme != QLatin1String("light") && theme != QLatin1String("dark"))
        return;
    // The choice is resolved to one flag here: "system" on a dark desktop gives dark, and "system"
    // without the systemIsDark hook gives light.
    const bool dark = theme == QLatin1String("dark") ||
                      (theme == QLatin1String("system") && m_env.systemIsDark && m_env.systemIsDark());
    if (DesktopSearchWindow *window = m_window.widget())
        window->setDark(dark);
    // The window above is recoloured even while the page is still loading; only the script needs a
    // ready page.
    if (m_page.readiness().ready() && m_page.view())
        m_page.run(webview::applyThemeScript(theme, dark), QStringLiteral("theme"));
}

void SearchPageMirror::updateVoiceState(const QString &json)
{
    if (!m_host.isCurrentSession() || !m_page.readiness().ready() || !m_page.view())
        return;
    // Written again from the parsed object; what is not a JSON object is not sent.
    const std::optional<QJsonObject> state = parseJsonObject(json);
    if (!state)
        return;
    // The JSON stands in the script unquoted, as an object literal, so listeners get an object in
    // detail and not a string. It is filled in by a single arg(), so a "%2" inside the data stays
    // as it is.
    m_page.run(QStringLiteral("window.dispatchEvent(new CustomEvent('zelm:desktop-voice-state', {detail: %1}))")
                   .arg(compactJson(*state)),
               QStringLiteral("voice"));
}

void SearchPageMirror::startRecordingState()
{
    m_lastRecordingStateJSON.reset();
    // A repeated call keeps the existing driver, so there is never a second one publishing beside
    // it.
    if (m_recordingDriver) {
        m_recordingDriver->refresh();
        return;
    }
    // The driver is the mirror's own and goes with it.
    m_recordingDriver = std::make_unique<webview::RecordingStateBridgeDriver>(
        [this] { return m_recorder.state(); }, [this] { return m_recorder.recoveryAvailable(); },
        [this] { return m_page.readiness().ready() && m_host.isCurrentSession() && m_host.isVisible(); },
        webview::RecordingStateBridgeDriver::ScheduleTick{}, [this] { publishRecordingState(); }, m_scheduler);
    m_recordingDriver->start();
}

void SearchPageMirror::repushRecordingState()
{
    // Goes straight to publishing and not through the driver, so it also works before the driver
    // exists. The checks in publishRecordingState still apply.
    m_lastRecordingStateJSON.reset();
    publishRecordingState();
}

void SearchPageMirror::refreshRecordingState()
{
    if (m_recordingDriver)
        m_recordingDriver->refresh();
}

void SearchPageMirror::recordingStateChanged()
{
    // Before startRecordingState and after stop there is no driver, and the change is ignored; a
    // later start reads the recorder afresh.
    if (m_recordingDriver)
        m_recordingDriver->observedValueChanged();
}

void SearchPageMirror::documentStarted() { m_lastRecordingStateJSON.reset(); }

void SearchPageMirror::stop()
{
    // The driver's callbacks hold this mirror, so it is stopped before it is destroyed. A later
    // startRecordingState makes a new one.
    if (m_recordingDriver) {
        m_recordingDriver->stop();
        m_recordingDriver.reset();
    }
    m_lastRecordingStateJSON.reset();
}

void SearchPageMirror::publishRecordingState()
{
    // Returning here leaves the remembered JSON alone, so it still names what was last dispatched.
    if (!m_page.readiness().ready() || !m_host.isVisible() || !m_host.isCurrentSession())
        return;
    QString state = QStringLiteral("idle");
    switch (SearchPanelBridgeHandler::bridgeState(m_recorder.state())) {
    case webview::BridgeRecorderState::recording:
        state = QStringLiteral("recording");
        break;
    case webview::BridgeRecorderState::paused:
        state = QStringLiteral("paused");
        break;
    case webview::BridgeRecorderState::idle:
        break;
    }
    double seconds = m_recorder.durationSeconds();
    // NaN, infinity and negative values become 0 before the cast below, which has no defined
    // result for a value that does not fit the integer.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Whole seconds only: 12.9 gives 12000. While state and recovery stay the same, the JSON then
    // changes once a second at most, and calls in between are dropped by the comparison below.
    const qint64 durationMs = qint64(std::trunc(seconds)) * 1000;
    const bool recovery = m_recorder.recoveryAvailable();
    const QString json = QStringLiteral("{\"state\":\"%1\",\"durationMs\":%2,\"recoveryAvailable\":%3}")
                             .arg(state)
                             .arg(durationMs)
                             .arg(recovery ? QStringLiteral("true") : QStringLiteral("false"));
    // An empty optional equals no string, so the first publish after a reset goes out.
    if (m_lastRecordingStateJSON == json)
        return;
    m_lastRecordingStateJSON = json;
    m_host.dispatch(SearchPageEvent::recordingState, json);
}

} // namespace zelm::searchpanel
