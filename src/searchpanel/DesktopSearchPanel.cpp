/*
 * Runs the life of the search panel: building it ahead of time, showing, hiding and tearing it
 * down. prewarm() records the web session and builds the window and page, show() goes through it
 * again each time, and pageReady() completes what had to wait for the loaded page. The recorded
 * session generation ties everything together: once it no longer matches the environment, bridge
 * messages and visibility updates stop and the next prewarm() rebuilds. m_shown remembers what
 * observers were last told, so the signal follows changes and not calls.
 */
#include "searchpanel/DesktopSearchPanel.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "webview/bridge/CallNativeChannel.h"

#include <QWebEnginePage>
#include <QWebEngineView>

#include <utility>

namespace zelm::searchpanel {

namespace {

const Logger logger("desktop-search");

} // namespace

// The environment is moved into m_env first, so the scheduler, the origin and the parts must be
// initialised from m_env and not from the emptied parameter. They keep the declaration order of
// the header, in which each part comes after those handed to it.
DesktopSearchPanel::DesktopSearchPanel(SearchPanelEnvironment environment, SearchPanelRecorder &recorder,
                                       QObject *parent)
    : QObject(parent),
      m_env(std::move(environment)),
      m_recorder(recorder),
      m_scheduler(m_env.scheduler ? *m_env.scheduler : Scheduler::system()),
      m_origin(m_env.webOrigin),
      m_window(*this, m_scheduler),
      m_page(*this, m_env, m_origin, m_window),
      m_mirror(*this, m_env, m_recorder, m_scheduler, m_window, m_page),
      m_relay(*this, m_env, m_origin, m_scheduler),
      m_bridge(*this, m_env, m_recorder),
      m_transfer(*this, m_env, m_scheduler)
{
    // A recording started or ended anywhere reaches the page while it shows.
    m_recorder.observe(this, [this] { m_mirror.recordingStateChanged(); });
}

DesktopSearchPanel::~DesktopSearchPanel() { dismantle(true); }

bool DesktopSearchPanel::isVisible() const { return m_window.isVisible(); }

// A missing callback counts as no session. With all of them present, the panel must have been
// built for the generation the environment reports now: built under 4 and asked under 5, it is
// stale.
bool DesktopSearchPanel::isCurrentSession() const
{
    return m_env.isMessaging && m_env.isMessaging() && m_env.isSignedIn && m_env.isSignedIn() && m_generation &&
           m_env.webSessionGeneration && *m_generation == m_env.webSessionGeneration();
}

// --- Building ------------------------------------------------------------------

void DesktopSearchPanel::prewarm()
{
    // Makes a delayed runPrewarm() that is still waiting give up, since this call does its work.
    ++m_prewarmId;
    if (!(m_env.isMessaging && m_env.isMessaging() && m_env.isSignedIn && m_env.isSignedIn()))
        return;
    // Built for an earlier session: built again for this one.
    if (m_generation && !isCurrentSession())
        tearDown();
    // A panel already built for this session is kept as it is, without a reload.
    if (m_window.widget())
        return;
    logger.notice(QStringLiteral("Search prewarm starting"));
    // Set before building, so the session already counts as current while the parts are created
    // and the page loads.
    m_generation = m_env.webSessionGeneration ? m_env.webSessionGeneration() : 0;
    build();
    if (m_window.widget())
        m_page.load();
}

void DesktopSearchPanel::prewarmAfterMainReveal()
{
    if (!(m_env.isMessaging && m_env.isMessaging()) || m_window.widget() || !(m_env.isSignedIn && m_env.isSignedIn()))
        return;
    QWebEnginePage *tab = m_env.mainDocumentPage ? m_env.mainDocumentPage() : nullptr;
    if (!tab || !(m_env.mainDocumentStartupReady && m_env.mainDocumentStartupReady()))
        return;
    // The session, the tab and its document are noted now and compared after the delay, because
    // each of them can change while the coroutine sleeps.
    const quint64 generation = m_env.webSessionGeneration ? m_env.webSessionGeneration() : 0;
    const qint64 document = m_env.mainDocumentGeneration ? m_env.mainDocumentGeneration() : 0;
    detach(runPrewarm(generation, QPointer<QWebEnginePage>(tab), document), logger, "DesktopSearchPanel::prewarm");
}

QCoro::Task<void> DesktopSearchPanel::runPrewarm(quint64 generation, QPointer<QWebEnginePage> tab, qint64 document)
{
    const TaskLife life = m_tasks.life();
    // Taking a new id supersedes any earlier delayed prewarm, so of several reveals in quick
    // succession the last one builds.
    const std::uint64_t id = ++m_prewarmId;
    co_await sleep(m_scheduler, prewarmDelay, life.token());
    // The id differs after a newer prewarm, a show or a teardown; the tab pointer is null once its
    // page is deleted.
    if (!life || id != m_prewarmId || !tab)
        co_return;
    if (!m_env.webSessionGeneration || m_env.webSessionGeneration() != generation)
        co_return;
    if (!m_env.mainDocumentPage || m_env.mainDocumentPage() != tab.data())
        co_return;
    if (!m_env.mainDocumentGeneration || m_env.mainDocumentGeneration() != document ||
        !(m_env.mainDocumentStartupReady && m_env.mainDocumentStartupReady()))
        co_return;
    prewarm();
    m_relay.requestContext();
}

void DesktopSearchPanel::build()
{
    // Read before anything is created, so the page is built with the right theme from the start.
    const QString theme = m_mirror.storedTheme();
    DesktopSearchWindow *window = m_window.create();
    m_page.build(theme);
    connectGuarded(window, &DesktopSearchWindow::closeRequested, this, logger, "DesktopSearchPanel::close",
                   [this] { hide(); });
    connectGuarded(window, &DesktopSearchWindow::retryRequested, this, logger, "DesktopSearchPanel::retry",
                   [this] { m_page.load(); });
    connectGuarded(window, &DesktopSearchWindow::openMainRequested, this, logger, "DesktopSearchPanel::openMain",
                   [this] {
                       hide();
                       if (m_env.showMainWindow)
                           m_env.showMainWindow();
                   });
    m_mirror.applyTheme(theme);
}

void DesktopSearchPanel::documentStarted()
{
    m_transfer.documentReplaced();
    m_mirror.documentStarted();
    Q_EMIT readyChanged(false);
}

// --- Showing and hiding ---------------------------------------------------

void DesktopSearchPanel::show()
{
    // While a choice is waiting for its answer, the user is sent to the main window and the panel
    // stays as it is.
    if (m_relay.pendingSelectionID()) {
        if (m_env.showMainWindow)
            m_env.showMainWindow();
        return;
    }
    prewarm();
    // prewarm() builds nothing when messaging is off or nobody is signed in; the main window is
    // then shown in place of the panel.
    if (!isCurrentSession() || !m_window.widget()) {
        if (m_env.showMainWindow)
            m_env.showMainWindow();
        return;
    }
    if (m_env.hideQuickLaunch)
        m_env.hideQuickLaunch();
    // The page is woken before the window appears, so it is not presented frozen.
    m_page.wake();
    m_window.present();
    // Set before publishVisibility(), which reports m_shown. Showing a panel that is already shown
    // refreshes its context and focus but emits no second signal.
    const bool wasShown = std::exchange(m_shown, true);
    if (QWebEngineView *view = m_page.view())
        view->setFocus();
    publishVisibility();
    m_relay.requestContext();
    focusInput();
    if (!wasShown)
        Q_EMIT visibilityChanged(true);
}

void DesktopSearchPanel::hide()
{
    // The window may have stepped aside for a choice already: what counts is
    // what the page, the main document and the signal were last told.
    const bool wasShown = std::exchange(m_shown, false);
    m_window.conceal();
    if (wasShown) {
        m_relay.endContextRequest();
        publishVisibility();
    }
    // Hidden before with work for its page (a choice awaiting its answer),
    // the page may rest only now.
    m_page.freezeWhenIdle();
    if (wasShown)
        Q_EMIT visibilityChanged(false);
}

void DesktopSearchPanel::toggle()
{
    if (isVisible())
        hide();
    else
        show();
}

void DesktopSearchPanel::startRecording()
{
    // The recording starts even when show() had to fall back to the main window.
    show();
    m_recorder.startRecording();
}

bool DesktopSearchPanel::keepsShownWithoutFocus() const
{
    return m_relay.pendingSelectionID() || (m_env.recoveryMenuShown && m_env.recoveryMenuShown());
}

// The recording state is refreshed whatever the session; the visibility goes to the main document
// and the page only while the session is current.
void DesktopSearchPanel::publishVisibility()
{
    m_mirror.refreshRecordingState();
    if (!isCurrentSession())
        return;
    m_relay.publishVisibility(m_shown);
    m_page.pushVisibility(m_shown);
}

void DesktopSearchPanel::dispatch(SearchPageEvent event, const QString &json)
{
    if (m_page.dispatch(event, json))
        Q_EMIT pageEventSent(eventName(event));
}

// Does nothing before the page is ready. A panel shown while still loading gets its focus from
// pageReady(), which calls this again.
void DesktopSearchPanel::focusInput()
{
    if (m_page.readiness().ready() && isVisible())
        dispatch(SearchPageEvent::focus, QStringLiteral("{}"));
}

// --- Teardown --------------------------------------------------------------

void DesktopSearchPanel::tearDown() { dismantle(false); }

// Shared by tearDown() and the destructor, which differ in the flag passed on to the window. The
// optional reload is cancelled while the view can still be looked up, and the parts are cleared
// before the window is destroyed. The signal comes last, so a listener finds the panel fully
// dismantled.
void DesktopSearchPanel::dismantle(bool now)
{
    if (QWebEngineView *view = m_page.view(); view && m_env.cancelOptionalReload)
        m_env.cancelOptionalReload(view);
    // Keeps a delayed prewarm from rebuilding the panel after it was torn down.
    ++m_prewarmId;
    if (m_env.closeRecoveryMenu)
        m_env.closeRecoveryMenu();
    if (m_env.withdrawSettingsRequest)
        m_env.withdrawSettingsRequest();
    m_transfer.clear();
    m_mirror.stop();
    m_relay.clear();
    const bool wasShown = std::exchange(m_shown, false);
    m_page.clear();
    m_window.destroy(now);
    m_generation.reset();
    if (wasShown)
        Q_EMIT visibilityChanged(false);
}

bool DesktopSearchPanel::blocksDocumentReplacement() const
{
    return isVisible() || m_relay.awaitsChoice() || !m_transfer.isIdle();
}

// --- The bridge -------------------------------------------------------------

void DesktopSearchPanel::receive(const webview::CallNativeMessage &message)
{
    // A message counts as the panel's own only if it was sent by the page the panel holds now;
    // with no page, none does.
    const bool fromPanel = m_page.page() && message.sender == m_page.page();
    const std::optional<webview::BridgeBody> body =
        SearchBridge::accept(message, isCurrentSession(), fromPanel, m_origin);
    if (!body)
        return;
    SearchBridge::dispatch(m_bridge, *body);
}

void DesktopSearchPanel::pageReady()
{
    // Readiness is applied first because the steps below depend on it: focusInput(), for one,
    // returns early while the page is not ready.
    m_page.apply(SearchPageReadiness::Event::pageReady);
    m_mirror.startRecordingState();
    m_transfer.flush();
    if (DesktopSearchWindow *window = m_window.widget())
        window->hideLoading();
    publishVisibility();
    m_mirror.applyTheme(m_mirror.storedTheme());
    m_relay.replayContext();
    m_relay.requestContext();
    focusInput();
    // Prewarmed while hidden, the page waits frozen for its first showing.
    m_page.freezeWhenIdle();
    Q_EMIT readyChanged(true);
}

void DesktopSearchPanel::pageFilesReady()
{
    m_page.apply(SearchPageReadiness::Event::filesReady);
    m_transfer.flush();
}

void DesktopSearchPanel::fileRefused() { m_page.apply(SearchPageReadiness::Event::fileRefused); }

} // namespace zelm::searchpanel

#include "moc_DesktopSearchPanel.cpp"
