#include "searchpanel/DesktopSearchPanel.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "searchpanel/DesktopSearchWindow.h"
#include "searchpanel/SearchPanelPage.h"
#include "webview/bridge/CallNativeChannel.h"
#include "webview/page/RecordingStateBridgeDriver.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <utility>
#include <vector>

namespace zelm::searchpanel {

namespace {

const Logger logger("desktop-search");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString themeOrSystem(const QString &theme)
{
    if (theme == QLatin1String("system") || theme == QLatin1String("light") || theme == QLatin1String("dark"))
        return theme;
    return QStringLiteral("system");
}

} // namespace

QString DesktopSearchPanel::eventName(PageEvent event)
{
    switch (event) {
    case PageEvent::context:
        return QStringLiteral("zelm:desktop-search-context");
    case PageEvent::result:
        return QStringLiteral("zelm:desktop-search-result");
    case PageEvent::shortcut:
        return QStringLiteral("zelm:desktop-search-shortcut");
    case PageEvent::deliveryFailed:
        return QStringLiteral("zelm:desktop-search-delivery-failed");
    case PageEvent::focus:
        return QStringLiteral("zelm:desktop-search-focus");
    case PageEvent::recordingState:
        return QStringLiteral("zelm:native-recording-state");
    }
    return {};
}

DesktopSearchPanel::DesktopSearchPanel(SearchPanelEnvironment environment, SearchPanelRecorder &recorder,
                                       QObject *parent)
    : QObject(parent),
      m_env(std::move(environment)),
      m_recorder(recorder),
      m_scheduler(m_env.scheduler ? *m_env.scheduler : Scheduler::system()),
      m_origin(m_env.webOrigin),
      m_bridge(*this, m_env, m_recorder),
      m_transfer(*this, m_env, m_scheduler),
      m_selectionTimeout(m_scheduler),
      m_deactivationCheck(m_scheduler)
{
}

DesktopSearchPanel::~DesktopSearchPanel() { dismantle(true); }

DesktopSearchWindow *DesktopSearchPanel::window() const { return m_window; }

QWebEngineView *DesktopSearchPanel::webView() const { return m_page ? m_page->view.data() : nullptr; }

bool DesktopSearchPanel::webViewExists() const { return webView() != nullptr; }

bool DesktopSearchPanel::isVisible() const { return m_window && m_window->isVisible(); }

bool DesktopSearchPanel::isCurrentSession() const
{
    return m_env.isMessaging && m_env.isMessaging() && m_env.isSignedIn && m_env.isSignedIn() && m_generation &&
           m_env.webSessionGeneration && *m_generation == m_env.webSessionGeneration();
}

bool DesktopSearchPanel::isSearchPageShown() const
{
    return m_page && m_page->page && m_origin.isSearchPage(m_page->page->url());
}

// --- Building and loading -------------------------------------------------

void DesktopSearchPanel::prewarm()
{
    ++m_prewarmId;
    if (!(m_env.isMessaging && m_env.isMessaging() && m_env.isSignedIn && m_env.isSignedIn()))
        return;
    if (m_generation && !isCurrentSession())
        tearDown();
    if (m_window)
        return;
    logger.notice(QStringLiteral("Search prewarm starting"));
    m_generation = m_env.webSessionGeneration ? m_env.webSessionGeneration() : 0;
    createPanel();
    if (m_window)
        loadAuthenticatedDocument();
}

void DesktopSearchPanel::prewarmAfterMainReveal()
{
    if (!(m_env.isMessaging && m_env.isMessaging()) || m_window || !(m_env.isSignedIn && m_env.isSignedIn()))
        return;
    QWebEnginePage *tab = m_env.mainDocumentPage ? m_env.mainDocumentPage() : nullptr;
    if (!tab || !(m_env.mainDocumentStartupReady && m_env.mainDocumentStartupReady()))
        return;
    const quint64 generation = m_env.webSessionGeneration ? m_env.webSessionGeneration() : 0;
    const qint64 document = m_env.mainDocumentGeneration ? m_env.mainDocumentGeneration() : 0;
    detach(runPrewarm(generation, QPointer<QWebEnginePage>(tab), document), logger, "DesktopSearchPanel::prewarm");
}

QCoro::Task<void> DesktopSearchPanel::runPrewarm(quint64 generation, QPointer<QWebEnginePage> tab, qint64 document)
{
    const TaskLife life = m_tasks.life();
    const std::uint64_t id = ++m_prewarmId;
    co_await sleep(m_scheduler, prewarmDelay, life.token());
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
    requestContext();
}

void DesktopSearchPanel::createPanel()
{
    const QString theme = themeOrSystem(m_env.storedTheme ? m_env.storedTheme() : QString());
    const QJsonObject seed{
        {QStringLiteral("origin"), m_origin.text()},
        {QStringLiteral("token"), (m_env.sessionToken ? m_env.sessionToken() : std::nullopt).value_or(QString())},
        {QStringLiteral("theme"), theme},
    };
    const QString seedJson = compactJson(seed);

    QWebEngineProfile *profile = m_env.profile ? m_env.profile() : nullptr;
    m_page = std::make_unique<Page>();
    auto *window = new DesktopSearchWindow();
    m_window = window;
    auto *page = new SearchPanelPage(profile ? profile : QWebEngineProfile::defaultProfile(), window);
    page->setBackgroundColor(Qt::transparent);
    page->decide = [this](const QUrl &url, bool isMainFrame) {
        if (isCurrentSession() && m_origin.isSearchPage(url))
            return true;
        if (isCurrentSession() && isMainFrame) {
            // The engine reports the refused load as started: that start
            // must not end the document that stays.
            m_refusedNavigation = url;
            showFailure();
        }
        return false;
    };
    page->scripts().insert(SearchPanelPage::script(QStringLiteral("zelm-search-continuity"),
                                                   SearchPanelPage::continuityScript()));
    page->scripts().insert(SearchPanelPage::script(QStringLiteral("zelm-search-seed"),
                                                   SearchPanelPage::seedScript(seedJson)));
    m_page->page = page;
    m_page->channel = std::make_unique<webview::CallNativeChannel>(
        page, [this] { return m_readiness.document(); },
        [this](const webview::CallNativeMessage &message) { receive(message); });

    auto *view = new QWebEngineView();
    view->setPage(page);
    view->setObjectName(QStringLiteral("desktop-search-web-view"));
    m_page->view = view;
    window->setContent(view);
    window->showLoading(openingText);

    connectGuarded(window, &DesktopSearchWindow::closeRequested, this, logger, "DesktopSearchPanel::close",
                   [this] { hide(); });
    connectGuarded(window, &DesktopSearchWindow::deactivated, this, logger, "DesktopSearchPanel::deactivated",
                   [this] { onDeactivated(); });
    connectGuarded(window, &DesktopSearchWindow::retryRequested, this, logger, "DesktopSearchPanel::retry",
                   [this] { loadAuthenticatedDocument(); });
    connectGuarded(window, &DesktopSearchWindow::openMainRequested, this, logger, "DesktopSearchPanel::openMain",
                   [this] {
                       hide();
                       if (m_env.showMainWindow)
                           m_env.showMainWindow();
                   });
    connectGuarded(page, &QWebEnginePage::loadingChanged, this, logger, "DesktopSearchPanel::loading",
                   [this, page](const QWebEngineLoadingInfo &info) {
                       if (!m_page || m_page->page != page)
                           return;
                       switch (info.status()) {
                       case QWebEngineLoadingInfo::LoadStartedStatus:
                           if (m_refusedNavigation && *m_refusedNavigation == info.url()) {
                               m_refusedNavigation.reset();
                               return;
                           }
                           if (!isCurrentSession())
                               return;
                           if (m_env.cancelOptionalReload)
                               m_env.cancelOptionalReload(m_page->view);
                           resetDocumentReadiness();
                           return;
                       case QWebEngineLoadingInfo::LoadFailedStatus:
                           // -3: a load replaced or stopped, not a failure.
                           if (isCurrentSession() && info.errorCode() != -3)
                               showFailure();
                           return;
                       default:
                           return;
                       }
                   });
    connectGuarded(page, &QWebEnginePage::renderProcessTerminated, this, logger, "DesktopSearchPanel::crashed",
                   [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                       if (isCurrentSession())
                           loadAuthenticatedDocument();
                   });
    applyTheme(theme);
}

void DesktopSearchPanel::loadAuthenticatedDocument()
{
    const std::uint64_t id = ++m_loadId;
    if (!isCurrentSession() || !webViewExists())
        return;
    m_readiness.reset();
    m_window->showLoading(openingText);
    const quint64 generation = m_env.webSessionGeneration();
    detach(runLoad(generation, id), logger, "DesktopSearchPanel::load");
}

QCoro::Task<void> DesktopSearchPanel::runLoad(quint64 generation, std::uint64_t loadId)
{
    const TaskLife life = m_panelTasks.life();
    QPointer<QWebEngineView> view = webView();
    const auto stillWanted = [&] {
        return life && loadId == m_loadId && isCurrentSession() && m_env.webSessionGeneration() == generation;
    };
    std::optional<QUrl> url;
    bool failed = false;
    try {
        if (!m_env.authenticatedURL)
            throw std::runtime_error("no hand-over");
        QCoro::Task<QUrl> pending = m_env.authenticatedURL(QString::fromLatin1(SearchPageOrigin::searchPath));
        url = co_await pending;
    } catch (...) {
        failed = true;
    }
    if (!stillWanted())
        co_return;
    if (failed || !url) {
        showFailure();
        co_return;
    }
    if (!view || view != webView())
        co_return;
    // A hand-over that leads anywhere but the search page is a failure the
    // person can retry, not a load that never ends.
    if (!m_origin.isSearchPage(*url)) {
        logger.notice(QStringLiteral("hand-over answered with another page"));
        showFailure();
        co_return;
    }
    m_page->page->load(*url);
}

void DesktopSearchPanel::showFailure()
{
    if (m_window)
        m_window->setLoadingText(failureText);
}

void DesktopSearchPanel::resetDocumentReadiness()
{
    m_readiness.apply(SearchPageReadiness::Event::mainFrameLoadStarted);
    m_transfer.documentReplaced();
    m_lastRecordingStateJSON.reset();
    // Pushes held for the old document mean nothing to the new one.
    m_heldScripts.clear();
    if (m_window)
        m_window->showLoading(openingText);
    Q_EMIT readyChanged(false);
}

// --- Showing and hiding ---------------------------------------------------

void DesktopSearchPanel::show()
{
    if (m_pendingSelectionID) {
        if (m_env.showMainWindow)
            m_env.showMainWindow();
        return;
    }
    prewarm();
    if (!isCurrentSession() || !m_window) {
        if (m_env.showMainWindow)
            m_env.showMainWindow();
        return;
    }
    if (m_env.hideQuickLaunch)
        m_env.hideQuickLaunch();
    // A deactivation from before is no reason to hide the panel now.
    m_deactivationCheck.stop();
    wakePage();
    const bool wasVisible = m_window->isVisible();
    if (!wasVisible)
        position();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    if (QWebEngineView *view = webView())
        view->setFocus();
    publishVisibility();
    requestContext();
    focusInput();
    if (!wasVisible)
        Q_EMIT visibilityChanged(true);
}

void DesktopSearchPanel::hide()
{
    m_deactivationCheck.stop();
    if (!isVisible())
        return;
    m_contextID.reset();
    m_window->hide();
    publishVisibility();
    freezeWhenIdle();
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
    show();
    m_recorder.startRecording();
}

void DesktopSearchPanel::onDeactivated()
{
    if (!isVisible())
        return;
    // Hidden and summoned again in quick succession, the panel can see the
    // window manager move the focus away and back before it settles.
    m_deactivationCheck.start(focusSettleDelay, [this] { hideIfStillInactive(); });
}

void DesktopSearchPanel::hideIfStillInactive()
{
    if (!isVisible() || m_pendingSelectionID || m_window->isActiveWindow())
        return;
    if (m_env.recoveryMenuShown && m_env.recoveryMenuShown())
        return;
    // An alert over the panel keeps it.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->parentWidget() == m_window)
        return;
    hide();
}

void DesktopSearchPanel::position()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || !m_window)
        return;
    const QRect area = screen->availableGeometry().adjusted(24, 24, -24, -24);
    const int width = std::min(area.width(), DesktopSearchWindow::initialWidth);
    const int height = std::min(area.height(), m_window->height());
    const QPoint centre = area.center();
    m_window->setGeometry(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

void DesktopSearchPanel::setHeight(double requested)
{
    if (!m_window)
        return;
    QScreen *screen = m_window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    double target = 0;
    if (screen && screen->availableGeometry().height() >= 240)
        target = std::min(double(screen->availableGeometry().height() - 48), std::max(160.0, requested));
    else if (screen)
        target = std::clamp(requested, 160.0, 192.0);
    else
        target = std::clamp(requested, 160.0, 752.0);
    const QRect frame = m_window->geometry();
    if (std::abs(frame.height() - target) <= 1.0)
        return;
    // The top edge stays where it was; the panel grows or shrinks downward.
    m_window->setGeometry(frame.x(), frame.y(), frame.width(), int(std::lround(target)));
}

// --- Page primitives ------------------------------------------------------

void DesktopSearchPanel::runInPanel(const QString &script, const QString &kind)
{
    if (!m_page || !m_page->page)
        return;
    if (!isPageFrozen()) {
        m_page->page->runJavaScript(script);
        return;
    }
    // A frozen page runs nothing: the push waits for the page to wake, and
    // only the latest of a state survives.
    if (!kind.isEmpty())
        std::erase_if(m_heldScripts, [&](const HeldScript &held) { return held.kind == kind; });
    m_heldScripts.push_back({kind, script});
}

bool DesktopSearchPanel::isPageFrozen() const
{
    return m_page && m_page->page && m_page->page->lifecycleState() != QWebEnginePage::LifecycleState::Active;
}

bool DesktopSearchPanel::pageMayFreeze() const
{
    // A hidden page still loading, or taking files, keeps running.
    return m_page && m_page->page && m_window && !m_window->isVisible() && m_readiness.ready() &&
           m_transfer.isIdle();
}

void DesktopSearchPanel::freezeWhenIdle()
{
    if (!pageMayFreeze() || isPageFrozen())
        return;
    // Frozen once what was sent before has run: the page sees itself hidden.
    // The page answers pending scripts while it is destroyed too, so the
    // answer names its page by load, never by a pointer to it.
    QPointer<DesktopSearchPanel> self(this);
    const std::uint64_t load = m_loadId;
    m_page->page->runJavaScript(QStringLiteral("0"), guarded(logger, "DesktopSearchPanel::freeze", [self, load](const QVariant &) {
                            if (!self || self->m_loadId != load || !self->m_page || !self->m_page->page ||
                                !self->pageMayFreeze())
                                return;
                            self->m_page->page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
                        }));
}

void DesktopSearchPanel::wakePage()
{
    if (!m_page || !m_page->page)
        return;
    if (isPageFrozen())
        m_page->page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    for (const HeldScript &held : std::exchange(m_heldScripts, {}))
        m_page->page->runJavaScript(held.script);
}

void DesktopSearchPanel::dispatch(PageEvent event, const QString &json)
{
    if (!isCurrentSession() || !m_readiness.ready() || !isSearchPageShown())
        return;
    const QString name = eventName(event);
    // Context and recording state are states: a newer one replaces one held.
    const bool state = event == PageEvent::context || event == PageEvent::recordingState;
    runInPanel(QStringLiteral("document.dispatchEvent(new CustomEvent('%1', {detail: %2, bubbles: true}))")
                   .arg(name, json),
               state ? name : QString());
    Q_EMIT pageEventSent(name);
}

void DesktopSearchPanel::publishVisibility()
{
    if (m_recordingDriver)
        m_recordingDriver->refresh();
    if (!isCurrentSession())
        return;
    const bool visible = isVisible();
    if (QWebEnginePage *main = m_env.mainDocumentPage ? m_env.mainDocumentPage() : nullptr;
        main && m_origin.isWebOrigin(main->url()))
        main->runJavaScript(
            QStringLiteral("document.dispatchEvent(new CustomEvent('zelm:desktop-search-visibility', {detail: "
                           "{visible: %1}}))")
                .arg(boolText(visible)));
    if (m_readiness.ready() && webViewExists())
        runInPanel(QStringLiteral("window.__zelmDesktopSearchVisible = %1;\n"
                                  "window.__zelmDocumentHidden = %2;\n"
                                  "document.dispatchEvent(new CustomEvent('zelm:desktop-search-visibility', "
                                  "{detail: {visible: %1}, bubbles: true}));\n"
                                  "document.dispatchEvent(new CustomEvent('zelm:visibility', {detail: {hidden: "
                                  "%2}}));")
                       .arg(boolText(visible), boolText(!visible)),
                   QStringLiteral("visibility"));
}

void DesktopSearchPanel::focusInput()
{
    if (m_readiness.ready() && isVisible())
        dispatch(PageEvent::focus, QStringLiteral("{}"));
}

// --- Teardown --------------------------------------------------------------

void DesktopSearchPanel::tearDown() { dismantle(false); }

void DesktopSearchPanel::dismantle(bool now)
{
    if (webViewExists() && m_env.cancelOptionalReload)
        m_env.cancelOptionalReload(webView());
    ++m_prewarmId;
    if (m_env.closeRecoveryMenu)
        m_env.closeRecoveryMenu();
    m_transfer.clear();
    m_readiness.reset();
    if (m_recordingDriver) {
        m_recordingDriver->stop();
        m_recordingDriver.reset();
    }
    m_lastRecordingStateJSON.reset();
    m_heldScripts.clear();
    ++m_loadId;
    m_contextID.reset();
    m_intentID.reset();
    m_pendingSelectionID.reset();
    m_selectionTimeout.stop();
    // Every task of this panel ends at its next check.
    m_panelTasks.cancelAll();
    const bool wasVisible = isVisible();
    if (m_page) {
        if (m_page->page)
            m_page->page->triggerAction(QWebEnginePage::Stop);
        m_page->channel.reset();
        m_page.reset();
    }
    if (m_window) {
        m_window->hide();
        // Teardown may run inside one of the page's own signals: the window
        // and its page go once that has returned (at once with the panel).
        if (now)
            delete m_window.data();
        else
            m_window->deleteLater();
        m_window = nullptr;
    }
    m_generation.reset();
    m_latestContext.reset();
    if (wasVisible)
        Q_EMIT visibilityChanged(false);
}

bool DesktopSearchPanel::blocksDocumentReplacement() const
{
    return isVisible() || m_pendingSelectionID || m_intentID || !m_transfer.isIdle();
}

// --- The bridge -------------------------------------------------------------

void DesktopSearchPanel::receive(const webview::CallNativeMessage &message)
{
    const bool fromPanel = m_page && m_page->page && message.sender == m_page->page;
    const std::optional<webview::BridgeBody> body =
        SearchBridge::accept(message, isCurrentSession(), fromPanel, m_origin);
    if (!body)
        return;
    SearchBridge::dispatch(m_bridge, *body);
}

void DesktopSearchPanel::pageReady()
{
    m_readiness.apply(SearchPageReadiness::Event::pageReady);
    setupRecordingStateBridge();
    m_transfer.flush();
    if (m_window)
        m_window->hideLoading();
    publishVisibility();
    applyTheme(themeOrSystem(m_env.storedTheme ? m_env.storedTheme() : QString()));
    if (m_latestContext)
        if (const auto context = parseJsonObject(*m_latestContext))
            dispatch(PageEvent::context, compactJson(*context));
    requestContext();
    focusInput();
    // Prewarmed while hidden, the page waits frozen for its first showing.
    freezeWhenIdle();
    Q_EMIT readyChanged(true);
}

void DesktopSearchPanel::fileConsumed(const QString &document, const QString &id)
{
    m_transfer.consumed(document, id);
}

void DesktopSearchPanel::openFiles(const QStringList &paths) { m_transfer.openFiles(paths); }

void DesktopSearchPanel::openFiles(const std::vector<QImage> &images, const std::vector<SearchFileQueue::File> &files)
{
    m_transfer.openFiles(images, files);
}

void DesktopSearchPanel::performCapture(platform::CaptureMode mode) { m_transfer.performCapture(mode); }

void DesktopSearchPanel::fileRefused() { m_readiness.apply(SearchPageReadiness::Event::fileRefused); }

QWebEnginePage *DesktopSearchPanel::searchPage() const { return m_page ? m_page->page.data() : nullptr; }

QWidget *DesktopSearchPanel::alertParent() const { return m_window; }

void DesktopSearchPanel::pageFilesReady()
{
    m_readiness.apply(SearchPageReadiness::Event::filesReady);
    m_transfer.flush();
}

} // namespace zelm::searchpanel

#include "moc_DesktopSearchPanel.cpp"
