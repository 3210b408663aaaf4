/*
 * Keeps the open web-application tabs and the active one, and passes commands, visibility and
 * theme to them. activate() reuses the tab with the wanted id or builds one; while signed out it
 * stores the request for takePendingActivation() instead. Composer requests and readiness carry a
 * session generation and are refused once it has changed. An interface change and a tear-down both
 * release the session's work and drop all tabs, but the first carries the destination over while
 * the second ends deferring and releases the website data.
 */
#include "tabhost/host/WebViewTabHost.h"

#include "tabhost/host/GenerationWebProfile.h"
#include "tabhost/host/WebViewTabHostBridge.h"

#include "auth/websession/WebSessionGeneration.h"
#include "core/Coro.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/Safely.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace zelm::tabhost {

namespace {

const Logger tabHostLogger("webview-tab-host");

} // namespace

QString DocumentVisibilityPush::script(bool hidden)
{
    // The flag is assigned before the event is dispatched, so a listener that reads it sees the
    // new value.
    return QStringLiteral("window.__zelmDocumentHidden = %1;\ndocument.dispatchEvent(new CustomEvent('zelm:visibility'));")
        .arg(hidden ? QStringLiteral("true") : QStringLiteral("false"));
}

std::optional<QString> DocumentVisibilityPush::push(bool hidden)
{
    // An empty m_lastPushed equals neither true nor false, so the first push, and the first after
    // invalidate(), always yields a script. After that push(true), push(true) yields one script,
    // then nothing.
    if (m_lastPushed == hidden)
        return std::nullopt;
    m_lastPushed = hidden;
    return script(hidden);
}

WebViewTabHost::WebViewTabHost(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_appIsActive(m_deps.appIsActive)
{
    if (m_deps.notifications)
        m_bridge = std::make_unique<WebViewTabHostBridge>(*this, *m_deps.notifications);
    // With observation on, the application's real state replaces the initial value from the
    // dependencies; without it, that value stands until applicationActivityChanged() is called.
    if (m_deps.observeApplicationState) {
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            m_appIsActive = app->applicationState() == Qt::ApplicationActive;
            connectGuarded(app, &QGuiApplication::applicationStateChanged, this, tabHostLogger,
                           "WebViewTabHost::applicationStateChanged", [this](Qt::ApplicationState state) {
                               applicationActivityChanged(state == Qt::ApplicationActive);
                           });
        }
    }
}

WebViewTabHost::~WebViewTabHost() = default;

WebViewTabHost::Generation WebViewTabHost::currentGeneration() const
{
    // Without a generation source the answer is a constant 0, so generation checks between two
    // current values always pass.
    return m_deps.generation ? m_deps.generation->current() : 0;
}

// A missing callback counts as signed out, so activations are then deferred or dropped rather than
// creating tabs.
bool WebViewTabHost::isSignedIn() const { return m_deps.isSignedIn && m_deps.isSignedIn(); }

auth::SessionPhase WebViewTabHost::sessionPhase() const
{
    return isSignedIn() ? auth::SessionPhase::SignedIn : auth::SessionPhase::SignedOut;
}
bool WebViewTabHost::isMessaging() const { return m_deps.isMessaging && m_deps.isMessaging(); }

// The query never selects the tab when a path precedes it: "/assistant/abc?x=1" gives
// "thread-abc", "/assistant/" gives "new-chat", and "/" or an empty path gives "home". Other paths
// use their first component only, so "/settings/a" and "/settings/b" share "tab-settings".
QString WebViewTabHost::tabId(const QString &path)
{
    QString piece = path.section(QLatin1Char('?'), 0, 0);
    if (piece.isEmpty()) {
        const auto pieces = path.split(QLatin1Char('?'), Qt::SkipEmptyParts);
        piece = pieces.isEmpty() ? path : pieces.first();
    }
    if (piece.isEmpty() || piece == QLatin1String("/"))
        return QStringLiteral("home");
    static const QString assistant = QStringLiteral("/assistant/");
    if (piece.startsWith(assistant)) {
        const QString rest = piece.mid(assistant.size());
        return rest.isEmpty() ? QStringLiteral("new-chat") : QStringLiteral("thread-") + rest;
    }
    QString rest = piece.startsWith(QLatin1Char('/')) ? piece.mid(1) : piece;
    const auto components = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return QStringLiteral("tab-") + (components.isEmpty() ? rest : components.first());
}

std::shared_ptr<HostedTab> WebViewTabHost::activeTab() const
{
    if (!m_activeTabId)
        return nullptr;
    // The active id can briefly name a tab already taken off the list, because tabsChanged goes
    // out before the id is updated. Callers must expect null even when an id is set.
    auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto &tab) { return tab->id() == *m_activeTabId; });
    return it == m_tabs.end() ? nullptr : *it;
}

void WebViewTabHost::setActiveTabId(const std::optional<QString> &id)
{
    // Choosing the active tab again reports nothing. On a real change the id is stored before the
    // callbacks and the signal run, so they all see the new active tab.
    if (m_activeTabId == id)
        return;
    m_activeTabId = id;
    if (m_deps.didNavigate)
        m_deps.didNavigate();
    if (m_deps.mainDocumentDidChange)
        m_deps.mainDocumentDidChange();
    Q_EMIT activeTabIdChanged();
}

std::shared_ptr<HostedTab> WebViewTabHost::activate(const QString &requestedId, const QString &path)
{
    // The messaging interface has a single tab: every request maps to "desktop", so a new path
    // navigates that tab instead of adding another.
    const QString id = isMessaging() ? QStringLiteral("desktop") : requestedId;
    if (!isSignedIn()) {
        if (m_deferralWindowClosed) {
            tabHostLogger.notice(QStringLiteral("activate(%1) dropped — deferral window closed").arg(id));
            return nullptr;
        }
        // There is one slot, so the latest activation made while signed out replaces an earlier
        // one. The caller gets null, the same answer as for a dropped request.
        m_pendingActivation = PendingActivation{id, path};
        tabHostLogger.notice(QStringLiteral("activate(%1) deferred — signed out").arg(id));
        return nullptr;
    }
    auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto &tab) { return tab->id() == id; });
    if (it != m_tabs.end()) {
        auto tab = *it;
        // The path must be set first, since navigateIfNeeded() loads the recorded path and does
        // nothing if the page already shows it.
        tab->setPath(path);
        tab->navigateIfNeeded();
        setActiveTabId(id);
        syncDocumentVisibility();
        return tab;
    }
    if (!m_deps.makeTab)
        return nullptr;
    auto tab = m_deps.makeTab(id, path);
    if (!tab)
        return nullptr;
    m_tabs.push_back(tab);
    // Eviction happens before tabsChanged, so listeners never build views for a list above the
    // limit. The new tab is not active yet and is therefore named as the one to keep.
    evictUnpinnedTabsIfNeeded(id);
    Q_EMIT tabsChanged();
    setActiveTabId(id);
    syncDocumentVisibility();
    return tab;
}

// Drops unpinned tabs from the front of the list, which is the order of creation: reusing a tab
// does not move it back. If the limit were 3 and A, B, C, D were open with D kept, A would go and
// the loop would stop. Pinned tabs neither count nor leave.
void WebViewTabHost::evictUnpinnedTabsIfNeeded(const QString &keepingActive)
{
    auto conversationCount = [this] {
        return std::count_if(m_tabs.begin(), m_tabs.end(), [](const auto &tab) { return !isPinned(tab->id()); });
    };
    if (conversationCount() <= maxUnpinnedTabs)
        return;
    // The candidates are copied because the loop erases from m_tabs; the copy also keeps each tab
    // alive until the loop ends.
    std::vector<std::shared_ptr<HostedTab>> conversations;
    std::copy_if(m_tabs.begin(), m_tabs.end(), std::back_inserter(conversations),
                 [](const auto &tab) { return !isPinned(tab->id()); });
    for (const auto &tab : conversations) {
        const QString id = tab->id();
        if (id == keepingActive)
            continue;
        tab->prepareForRemoval();
        std::erase_if(m_tabs, [&](const auto &other) { return other->id() == id; });
        if (conversationCount() <= maxUnpinnedTabs)
            break;
    }
}

// Empties the slot as it answers, so a deferred activation is handed out once.
std::optional<WebViewTabHost::PendingActivation> WebViewTabHost::takePendingActivation()
{
    auto taken = m_pendingActivation;
    m_pendingActivation.reset();
    return taken;
}

void WebViewTabHost::stopDeferringActivations()
{
    // From here on activate() drops requests while signed out instead of storing them, so nothing
    // asked for after the session ends can wait for the next one.
    m_deferralWindowClosed = true;
    m_pendingActivation.reset();
    m_pendingComposerRequest.reset();
}

bool WebViewTabHost::shouldAcceptComposerRequest(bool signedIn, bool deferralWindowClosed, Generation requestGeneration,
                                                 Generation currentGeneration, bool hasActiveTab)
{
    // The generation is checked before the sign-in state, so a request from an earlier session is
    // refused even when a user is signed in now. While signed out, a request passes only if there
    // is no active tab and deferring is still open.
    if (requestGeneration != currentGeneration)
        return false;
    if (signedIn)
        return true;
    return !hasActiveTab && !deferralWindowClosed;
}

void WebViewTabHost::openComposerOverlay(const std::optional<QString> &view, const std::optional<QString> &initialInput,
                                         std::optional<Generation> expectedSessionGeneration)
{
    // A caller that names no generation means the current one, so only the sign-in rules can
    // refuse its request.
    const Generation generation = expectedSessionGeneration.value_or(currentGeneration());
    auto tab = activeTab();
    if (!shouldAcceptComposerRequest(isSignedIn(), m_deferralWindowClosed, generation, currentGeneration(), tab != nullptr)) {
        tabHostLogger.notice(QStringLiteral("openComposerOverlay dropped — session changed"));
        return;
    }
    if (tab) {
        tab->openComposerOverlay(view, initialInput);
        return;
    }
    // The request keeps its generation so that the replay can check it again. A second request
    // made before a tab exists replaces the first.
    m_pendingComposerRequest = PendingComposerRequest{view, initialInput, generation};
    tabHostLogger.notice(QStringLiteral("openComposerOverlay deferred — no active tab"));
}

void WebViewTabHost::replayPendingComposerIfAny()
{
    if (!m_pendingComposerRequest)
        return;
    const PendingComposerRequest request = *m_pendingComposerRequest;
    // The slot is emptied before the check and the call into the tab, so a request is replayed at
    // most once and one that the tab stores anew is not erased afterwards.
    m_pendingComposerRequest.reset();
    auto tab = activeTab();
    if (!shouldAcceptComposerRequest(isSignedIn(), m_deferralWindowClosed, request.sessionGeneration,
                                     currentGeneration(), tab != nullptr)) {
        tabHostLogger.notice(QStringLiteral("Deferred composer overlay dropped — session changed"));
        return;
    }
    tabHostLogger.notice(QStringLiteral("Replaying deferred composer overlay"));
    if (tab)
        tab->openComposerOverlay(request.view, request.initialInput);
}

bool WebViewTabHost::recordAuthenticatedSession(Generation expectedGeneration)
{
    // The result tells the caller whether its load still belongs to the current signed-in session.
    // The signal goes out on every successful record, even if the generation was already marked.
    const bool recorded = m_sessionReadiness.recordAuthenticated(sessionPhase(), expectedGeneration, currentGeneration());
    if (recorded)
        Q_EMIT sessionReadinessChanged();
    return recorded;
}

void WebViewTabHost::recordDesktopPresentation(Generation expectedGeneration)
{
    // recordPresented() returns nothing, so comparing with a snapshot is how a change is found.
    // Repeating the call for the same generation emits nothing.
    const auto before = m_sessionReadiness;
    m_sessionReadiness.recordPresented(sessionPhase(), expectedGeneration, currentGeneration());
    if (!(before == m_sessionReadiness))
        Q_EMIT sessionReadinessChanged();
}

bool WebViewTabHost::canReuseAuthenticatedTabs() const
{
    return m_sessionReadiness.canReuseTabs(sessionPhase(), currentGeneration(), activeTab() != nullptr);
}

bool WebViewTabHost::hasPresentedDesktopWorkspace() const
{
    return m_sessionReadiness.hasPresented(sessionPhase(), currentGeneration());
}

void WebViewTabHost::goBack()
{
    if (auto tab = activeTab())
        tab->goBack();
}

void WebViewTabHost::goForward()
{
    if (auto tab = activeTab())
        tab->goForward();
}

void WebViewTabHost::reload()
{
    if (auto tab = activeTab())
        tab->reload(QStringLiteral("manual"));
}

void WebViewTabHost::openCommandPalette(const std::optional<QString> &query)
{
    if (auto tab = activeTab())
        tab->openCommandPalette(query);
}

void WebViewTabHost::openCreateTeam()
{
    if (auto tab = activeTab())
        tab->openCreateTeam();
}

void WebViewTabHost::setUiPref(const QString &key, bool value)
{
    if (auto tab = activeTab())
        tab->setUiPref(key, value);
}

// Visibility, staleness and interface change.

bool WebViewTabHost::isMainWindowIdentifier(const QString &identifier)
{
    // "main" and "main-2" match, while "mainframe" does not, because the prefix includes the dash.
    return identifier == QLatin1String("main") || identifier.startsWith(QLatin1String("main-"));
}

void WebViewTabHost::applicationActivityChanged(bool active)
{
    // The work waits for the next event loop turn, and `this` as the timer's context cancels it if
    // the host is destroyed first.
    QTimer::singleShot(0, this, guarded(tabHostLogger, "WebViewTabHost::applicationActivityChanged", [this, active] {
                           m_appIsActive = active;
                           syncDocumentVisibility();
                       }));
}

void WebViewTabHost::windowOcclusionChanged(const QString &windowIdentifier)
{
    if (!isMainWindowIdentifier(windowIdentifier))
        return;
    QTimer::singleShot(0, this, guarded(tabHostLogger, "WebViewTabHost::windowOcclusionChanged", [this] {
                           syncDocumentVisibility();
                           // Raising the attach generation makes the container update again, which
                           // matters because it attaches no views while its window is not visible.
                           noteContainerAttached();
                           // The recording clock stops while the window is
                           // away; shown again, the page hears where it is.
                           const auto tabs = m_tabs;
                           for (const auto &tab : tabs)
                               tab->refreshRecordingStateBridge();
                       }));
}

void WebViewTabHost::syncDocumentVisibility()
{
    // A missing mainWindowVisible callback counts as not visible, so every page is then told it is
    // hidden.
    const bool allHidden = !m_appIsActive || !m_deps.mainWindowVisible || !m_deps.mainWindowVisible();
    // A copy: a tab's push must not see the set change under it.
    const auto tabs = m_tabs;
    for (const auto &tab : tabs) {
        const bool hidden = allHidden || !m_activeTabId || *m_activeTabId != tab->id();
        tab->setDocumentHidden(hidden);
    }
}

void WebViewTabHost::noteContainerAttached()
{
    // The signal is what drives the container; the counter gives each attach a distinct value even
    // when tabs and active id are unchanged.
    ++m_containerAttachGeneration;
    Q_EMIT containerAttachGenerationChanged();
}

void WebViewTabHost::reloadStaleTabs(WallTime now)
{
    // A busy recorder skips the whole pass, not just one tab, and nothing is remembered: stale
    // tabs wait for the next call.
    if (m_deps.isRecorderBusy && m_deps.isRecorderBusy())
        return;
    const bool messaging = isMessaging();
    const auto tabs = m_tabs;
    for (const auto &tab : tabs) {
        const QString id = tab->id();
        const bool active = m_activeTabId && *m_activeTabId == id;
        const Duration age = now - tab->lastFullLoadAt();
        // The limit depends on whether the tab is active. An age exactly at the limit is still
        // fresh.
        if (age <= (active ? activeStaleAge : inactiveStaleAge))
            continue;
        if (m_deps.track) {
            // All conversation tabs report the kind "thread" without the rest of their id. The age
            // is cut to whole hours, so 25 h 59 min is sent as "25".
            const Metadata metadata{
                {QStringLiteral("tabKind"), id.startsWith(QLatin1String("thread-")) ? QStringLiteral("thread") : id},
                {QStringLiteral("ageHours"), QString::number(std::chrono::duration_cast<std::chrono::hours>(age).count())},
                {QStringLiteral("active"), active ? QStringLiteral("true") : QStringLiteral("false")},
            };
            m_deps.track(messaging ? QStringLiteral("webview_stale_reload_queued") : QStringLiteral("webview_stale_reload"),
                         metadata);
        }
        if (messaging)
            tab->requestOptionalReload(QStringLiteral("bundle_age"), std::nullopt);
        else
            tab->reload(QStringLiteral("manual"));
    }
}

std::optional<QString> WebViewTabHost::destinationAfterInterfaceChange(const QString &path)
{
    QUrl url(path, QUrl::StrictMode);
    // A path that does not parse has no destination, so the new interface starts without a pending
    // activation.
    if (!url.isValid())
        return std::nullopt;
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("isWebView"));
    const bool noQuery = query.isEmpty();
    // A null query removes the question mark as well, whereas an empty but non-null one would
    // leave it at the end.
    if (noQuery)
        url.setQuery(QString());
    else
        url.setQuery(query);
    const QString component = url.path();
    // These are plain start pages and need no carrying over: "/?isWebView=1" gives nothing.
    // "/messages#x" keeps its fragment, and "/assistant/abc?isWebView=1&x=2" becomes
    // "/assistant/abc?x=2".
    if (noQuery && (component == QLatin1String("/") || component == QLatin1String("/messages")) && !url.hasFragment())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

void WebViewTabHost::addPanelTearDown(std::function<void()> tearDown)
{
    if (!tearDown)
        return;
    // The existing callback is moved into the new one, which runs it first, so tear-downs run in
    // the order they were added and none is replaced.
    std::function<void()> before = std::move(m_deps.tearDownPanels);
    m_deps.tearDownPanels = [before = std::move(before), tearDown = std::move(tearDown)] {
        if (before)
            before();
        tearDown();
    };
}

QStringList WebViewTabHost::missingDependencies() const
{
    // The generation source, profiles and notifications are not listed because the host works
    // without them: the generation reads 0, no website data is released and no bridge is made.
    return MissingDependencies(QStringLiteral("WebViewTabHost"))
        .require("makeTab", m_deps.makeTab)
        .require("isSignedIn", m_deps.isSignedIn)
        .require("isMessaging", m_deps.isMessaging)
        .require("didNavigate", m_deps.didNavigate)
        .require("mainDocumentDidChange", m_deps.mainDocumentDidChange)
        .require("resetReloadCoordinator", m_deps.resetReloadCoordinator)
        .require("tearDownPanels", m_deps.tearDownPanels)
        .require("applyPanelTheme", m_deps.applyPanelTheme)
        .require("isRecorderBusy", m_deps.isRecorderBusy)
        .require("mainWindowVisible", m_deps.mainWindowVisible)
        .require("track", m_deps.track)
        .names();
}

void WebViewTabHost::releaseSessionWork()
{
    if (m_deps.resetReloadCoordinator)
        m_deps.resetReloadCoordinator();
    if (m_deps.tearDownPanels)
        m_deps.tearDownPanels();
    // The generation changes last, so the two callbacks above still run under the old one.
    // Afterwards, results and requests stamped with it no longer match.
    if (m_deps.generation)
        m_deps.generation->bump();
}

void WebViewTabHost::dropAllTabs()
{
    // The copy keeps the tabs alive until this method returns, so listeners can take the views out
    // of the container before the tabs that own them can go.
    const auto tabs = m_tabs;
    for (const auto &tab : tabs)
        tab->prepareForRemoval();
    m_tabs.clear();
    Q_EMIT tabsChanged();
    setActiveTabId(std::nullopt);
}

void WebViewTabHost::resetForInterfaceChange()
{
    std::optional<QString> source;
    // A deferred activation wins over the active tab's path, as it is the place the user has asked
    // for but not reached.
    if (m_pendingActivation)
        source = m_pendingActivation->path;
    else if (auto tab = activeTab())
        source = tab->path();
    // The destination and the composer request are worked out before the release, because dropping
    // the tabs loses the active path and the bump would make every stored request look outdated.
    const std::optional<QString> destination = source ? destinationAfterInterfaceChange(*source) : std::nullopt;

    std::optional<PendingComposerRequest> kept;
    if (m_pendingComposerRequest && m_pendingComposerRequest->sessionGeneration == currentGeneration())
        kept = m_pendingComposerRequest;

    m_sessionReadiness.invalidate();
    Q_EMIT sessionReadinessChanged();
    releaseSessionWork();
    dropAllTabs();

    // The id is worked out again from the cleaned path. activate() still maps it to "desktop" if
    // the messaging interface is in use when it is replayed.
    if (destination)
        m_pendingActivation = PendingActivation{tabId(*destination), *destination};
    else
        m_pendingActivation.reset();
    if (kept) {
        // The request gets the new generation, or the replay would refuse it. If the bump moves 4
        // to 5, a request stamped 4 becomes 5, while one stamped 3 was not kept.
        kept->sessionGeneration = currentGeneration();
        m_pendingComposerRequest = kept;
    } else {
        m_pendingComposerRequest.reset();
    }
}

QCoro::Task<void> WebViewTabHost::tearDown()
{
    const TaskLife life = m_guard.life();
    // Deferring ends before any signal or callback runs, so an activation they cause while signed
    // out is dropped.
    stopDeferringActivations();
    m_sessionReadiness.invalidate();
    Q_EMIT sessionReadinessChanged();
    releaseSessionWork();
    dropAllTabs();
    // Cleared a second time because callbacks during the release may have stored something: a
    // composer request made while still signed in, with no tab left, is deferred even after the
    // window closed.
    m_pendingActivation.reset();
    m_pendingComposerRequest.reset();

    bool released = true;
    if (QPointer<GenerationWebProfile> profiles = m_deps.profiles) {
        auto release = profiles->release(m_deps.websiteDataLimit);
        try {
            released = co_await release;
        } catch (const Cancelled &) {
            // The holder went away (shutdown): it hands its profile to the
            // last page; sign-out still completes.
            released = false;
        }
        // The host may be destroyed while the release is awaited. `life` was taken before the
        // wait, so it can be asked without touching a member.
        if (!life)
            co_return;
    }
    // A false result does not undo anything: the tabs are gone either way, and only the log tells
    // the two outcomes apart.
    if (released)
        tabHostLogger.notice(QStringLiteral("tearDown complete — tabs dropped, website data cleared"));
    else
        tabHostLogger.warning(QStringLiteral("tearDown complete — tabs dropped, website data goes with the last lingering page"));
}

void WebViewTabHost::applyTheme(const QString &theme)
{
    const auto tabs = m_tabs;
    for (const auto &tab : tabs)
        tab->applyTheme(theme);
    // Panels get the theme only in the messaging interface, after the tabs.
    if (isMessaging() && m_deps.applyPanelTheme)
        m_deps.applyPanelTheme(theme);
}

bool WebViewTabHost::hasPendingDesktopCommands() const
{
    // A composer request still waiting for a tab counts as pending, although no tab knows of it
    // yet.
    if (m_pendingComposerRequest)
        return true;
    return std::any_of(m_tabs.begin(), m_tabs.end(), [](const auto &tab) { return tab->hasPendingDesktopCommands(); });
}

} // namespace zelm::tabhost

#include "moc_WebViewTabHost.cpp"
