/*
 * Carries out the search page's bridge actions. Calls about the page and window go to the panel,
 * recording commands to the recorder, and most others to environment hooks that may be empty, in
 * which case nothing happens; setTheme falls back to the panel instead. The deployment reload and
 * the recovery menu hand over callbacks that can run after the call has returned, so these hold
 * the panel by QPointer and test it again when they run.
 */
#include "searchpanel/SearchPanelBridgeHandler.h"

#include "searchpanel/DesktopSearchPanel.h"
#include "searchpanel/DesktopSearchWindow.h"
#include "webview/engine/WebViewFactory.h"
#include "webview/policy/WebAppOrigin.h"
#include "webview/watchdog/PageContentsRenewal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QWebEngineView>

namespace zelm::searchpanel {

SearchPanelBridgeHandler::SearchPanelBridgeHandler(DesktopSearchPanel &panel, const SearchPanelEnvironment &env,
                                                   SearchPanelRecorder &recorder)
    : m_panel(panel), m_env(env), m_recorder(recorder)
{
}

// Translates the recorder's state into the bridge's. It is static so that SearchPageMirror can use
// it for the state it publishes, which keeps that in step with recorderState(). A value outside
// the three cases counts as idle.
webview::BridgeRecorderState SearchPanelBridgeHandler::bridgeState(recording::AudioRecorder::State state)
{
    switch (state) {
    case recording::AudioRecorder::State::recording:
        return webview::BridgeRecorderState::recording;
    case recording::AudioRecorder::State::paused:
        return webview::BridgeRecorderState::paused;
    case recording::AudioRecorder::State::idle:
        break;
    }
    return webview::BridgeRecorderState::idle;
}

// --- The panel's page and window -------------------------------------------

bool SearchPanelBridgeHandler::isVisible() const { return m_panel.isVisible(); }

bool SearchPanelBridgeHandler::panelExists() const { return m_panel.window() != nullptr; }

bool SearchPanelBridgeHandler::webViewExists() const { return m_panel.webView() != nullptr; }

bool SearchPanelBridgeHandler::isReady() const { return m_panel.isReady(); }

bool SearchPanelBridgeHandler::filesReady() const { return m_panel.filesReady(); }

void SearchPanelBridgeHandler::pageReady() { m_panel.pageReady(); }

void SearchPanelBridgeHandler::hide() { m_panel.hide(); }

void SearchPanelBridgeHandler::requestContext() { m_panel.requestContext(); }

void SearchPanelBridgeHandler::fileConsumed(const QString &document, const QString &id)
{
    m_panel.fileConsumed(document, id);
}

void SearchPanelBridgeHandler::pageFilesReady() { m_panel.pageFilesReady(); }

void SearchPanelBridgeHandler::forwardIntent(const QString &json) { m_panel.forwardIntent(json); }

void SearchPanelBridgeHandler::navigate(const QString &path) { m_panel.navigate(path); }

void SearchPanelBridgeHandler::setHeight(double height) { m_panel.setHeight(height); }

void SearchPanelBridgeHandler::repushRecordingState() { m_panel.repushRecordingState(); }

void SearchPanelBridgeHandler::capture(platform::CaptureMode mode) { m_panel.performCapture(mode); }

void SearchPanelBridgeHandler::requestDeploymentReload(const QString &documentID)
{
    // The view is held weakly too, since it can be replaced or destroyed before the reload runs.
    QPointer<QWebEngineView> view = m_panel.webView();
    if (!m_env.requestOptionalReload || !view)
        return;
    // The document the request belongs to. Both callbacks compare it with the panel's number at
    // the time they run: asked at 4 and run at 5, the first answers false and the second returns
    // without loading.
    const qint64 document = m_panel.documentGeneration();
    QPointer<DesktopSearchPanel> panel = &m_panel;
    // Captured by reference in the reload callback, which reads it only after finding the panel
    // alive. The environment must therefore live as long as the panel.
    const SearchPanelEnvironment &env = m_env;
    m_env.requestOptionalReload(
        view, documentID,
        [panel, document] {
            // The panel pointer turns null when the panel is destroyed, so it has to be tested
            // before the calls that follow it.
            return panel && panel->window() && panel->isCurrentSession() && panel->documentGeneration() == document;
        },
        [panel, view, document, &env] {
            // Tested anew, as the panel, view, session or document may have changed since
            // isCurrent was last asked.
            if (!panel || !view || !panel->isCurrentSession() || panel->documentGeneration() != document)
                return;
            // The view must still be the one the panel shows, and still on the search page; a page
            // that has moved to another path is not reloaded.
            if (view != panel->webView() || !panel->origin().isSearchPage(view->url()))
                return;
            // The page the panel already shows, again: no new hand-over, but
            // the session's bearer, as every signed-in load carries it.
            const std::optional<QString> token = env.sessionToken ? env.sessionToken() : std::nullopt;
            // Comes before the load, which uses the same page. A page without a renewal object
            // goes straight to the load.
            if (auto *renewal = webview::PageContentsRenewal::of(view->page()))
                renewal->renewIfRendererGone();
            // The address is the view's current one and not searchPageUrl(), so a query that
            // isSearchPage did not look at is passed on as well.
            view->load(webview::engineRequest(
                webview::WebAppOrigin(panel->origin().text()).authenticatedReloadRequest(view->url(), token)));
        });
}

void SearchPanelBridgeHandler::showRecordingRecoveryMenu(const webview::BridgeBody &anchor)
{
    if (!m_env.showRecordingRecoveryMenu)
        return;
    QPointer<DesktopSearchPanel> panel = &m_panel;
    // The callback may come after the panel or its window has gone, hence the weak pointer and the
    // window test.
    m_env.showRecordingRecoveryMenu(m_panel.webView(), anchor, [panel] {
        if (!panel || !panel->window())
            return;
        // If the panel's window is active again once the menu closes, the panel stays; if the
        // focus went elsewhere, it hides.
        if (!panel->window()->isActiveWindow())
            panel->hide();
    });
}

void SearchPanelBridgeHandler::setTheme(const QString &theme)
{
    // With the hook set, the panel is not touched here, since the hook is to reach it along with
    // the tabs. Without it the theme is only applied to the panel, and nothing is stored.
    if (m_env.setTheme)
        m_env.setTheme(theme);
    else
        m_panel.applyTheme(theme);
}

// --- The app's services ----------------------------------------------------

webview::BridgeRecorderState SearchPanelBridgeHandler::recorderState() const
{
    return bridgeState(m_recorder.state());
}

void SearchPanelBridgeHandler::recordWebIntent(const QString &documentID, const QString &reason)
{
    if (m_env.recordWebIntent)
        m_env.recordWebIntent(documentID, reason);
}

void SearchPanelBridgeHandler::voiceMessage(const webview::BridgeBody &body)
{
    if (m_env.voiceMessage)
        m_env.voiceMessage(body);
}

void SearchPanelBridgeHandler::showTranscriptOverlay() { m_recorder.showTranscript(); }

void SearchPanelBridgeHandler::openSettings()
{
    if (m_env.openSettings)
        m_env.openSettings();
}

void SearchPanelBridgeHandler::checkForUpdates()
{
    if (m_env.checkForUpdates)
        m_env.checkForUpdates();
}

void SearchPanelBridgeHandler::recorderCommand(const QString &command)
{
    // Names are matched exactly, and an unknown one does nothing. Showing the transcript is not
    // among them: it has its own method, showTranscriptOverlay.
    if (command == QLatin1String("startRecording"))
        m_recorder.startRecording();
    else if (command == QLatin1String("togglePause"))
        m_recorder.togglePause();
    else if (command == QLatin1String("stopAndUpload"))
        m_recorder.stopAndUpload();
    else if (command == QLatin1String("cancelRecording"))
        m_recorder.cancelRecording();
    else if (command == QLatin1String("hideTranscriptOverlay"))
        m_recorder.hideTranscript();
}

void SearchPanelBridgeHandler::writeClipboard(const QString &text)
{
    // Writes the ordinary clipboard, not the mouse selection that X11 keeps apart.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

void SearchPanelBridgeHandler::openExternal(const QUrl &url)
{
    if (m_env.openExternal)
        m_env.openExternal(url);
}

} // namespace zelm::searchpanel
