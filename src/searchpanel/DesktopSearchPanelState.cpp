/*
 * Pushes theme, voice and recorder state from the panel to the search page, once the page is
 * ready. Theme and voice go out as scripts through runInPanel, recorder state as a page event
 * through dispatch. The recording driver's callback leads to publishRecordingState, which compares
 * the new JSON with the last one sent and drops a repeat. Setup and repush clear that remembered
 * JSON first, so the next publish goes through.
 */
#include "searchpanel/DesktopSearchPanel.h"

#include "searchpanel/DesktopSearchWindow.h"
#include "searchpanel/SearchPanelPage.h"
#include "webview/page/RecordingStateBridgeDriver.h"
#include "webview/policy/PageEventScripts.h"

#include <cmath>

namespace zelm::searchpanel {

void DesktopSearchPanel::applyTheme(const QString &theme)
{
    if (theme != QLatin1String("system") && theme != QLatin1String("light") && theme != QLatin1String("dark"))
        return;
    // With "system" and no systemIsDark callback set, this comes out as light.
    const bool dark = theme == QLatin1String("dark") ||
                      (theme == QLatin1String("system") && m_env.systemIsDark && m_env.systemIsDark());
    if (m_window)
        m_window->setDark(dark);
    // The window above is recoloured even before the page is ready; only the script has to wait.
    if (m_readiness.ready() && webViewExists())
        runInPanel(webview::applyThemeScript(theme, dark), QStringLiteral("theme"));
}

void DesktopSearchPanel::updateVoiceState(const QString &json)
{
    if (!isCurrentSession() || !m_readiness.ready() || !webViewExists())
        return;
    // Written again from the parsed object; what is not a JSON object is not sent.
    const std::optional<QJsonObject> state = parseJsonObject(json);
    if (!state)
        return;
    // The JSON is put in by a single arg call, so a "%1" inside the voice state is left as it is.
    runInPanel(QStringLiteral("window.dispatchEvent(new CustomEvent('zelm:desktop-voice-state', {detail: %1}))")
                   .arg(compactJson(*state)),
               QStringLiteral("voice"));
}

void DesktopSearchPanel::setupRecordingStateBridge()
{
    m_lastRecordingStateJSON.reset();
    if (m_recordingDriver) {
        m_recordingDriver->refresh();
        return;
    }
    // The driver's callbacks hold this guarded pointer and test it, so a call after the panel is
    // gone reports idle or false.
    QPointer<DesktopSearchPanel> self = this;
    m_recordingDriver = std::make_unique<webview::RecordingStateBridgeDriver>(
        [self] { return self ? self->m_recorder.state() : recording::AudioRecorder::State::idle; },
        [self] { return self && self->m_recorder.recoveryAvailable(); },
        [self] { return self && self->m_readiness.ready() && self->isCurrentSession() && self->isVisible(); },
        webview::RecordingStateBridgeDriver::ScheduleTick{},
        [self] {
            if (self)
                self->publishRecordingState();
        },
        m_scheduler);
    m_recordingDriver->start();
}

void DesktopSearchPanel::repushRecordingState()
{
    m_lastRecordingStateJSON.reset();
    publishRecordingState();
}

void DesktopSearchPanel::publishRecordingState()
{
    // Leaving before the remembered JSON changes matters: a state skipped while hidden does not
    // count as sent.
    if (!m_readiness.ready() || !isVisible() || !isCurrentSession())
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
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Whole seconds only: 12.9 s gives 12000, so publishes within the same second build equal JSON
    // and are dropped below.
    const qint64 durationMs = qint64(std::trunc(seconds)) * 1000;
    const bool recovery = m_recorder.recoveryAvailable();
    const QString json = QStringLiteral("{\"state\":\"%1\",\"durationMs\":%2,\"recoveryAvailable\":%3}")
                             .arg(state)
                             .arg(durationMs)
                             .arg(recovery ? QStringLiteral("true") : QStringLiteral("false"));
    if (m_lastRecordingStateJSON == json)
        return;
    m_lastRecordingStateJSON = json;
    dispatch(PageEvent::recordingState, json);
}

} // namespace zelm::searchpanel
