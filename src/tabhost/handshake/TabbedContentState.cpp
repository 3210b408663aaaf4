/*
 * Holds the state behind the main content view and decides which screen it shows. The setters
 * funnel into fieldsChanged(), which emits changed(), passes a change of the failure condition to
 * the callback and re-evaluates the recovery watchdog. appear() starts the load handshake and the
 * failure reports; disappear() cancels that handshake, the banner timer and the watchdog. The
 * watchdog is a coroutine bound to one tab, one document generation and one visibility value, and
 * it is replaced when any of these changes. Coroutines end through cancellation tokens linked to
 * the life of this object.
 */
#include "tabhost/handshake/TabbedContentState.h"

#include "auth/recovery/AuthModel.h"
#include "auth/recovery/NetworkMonitor.h"
#include "auth/websession/WebAuthService.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "tabhost/handshake/ContentTabHost.h"
#include "tabhost/handshake/DesktopRecoveryBudget.h"
#include "tabhost/handshake/LoadTimeout.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"
#include "webview/policy/WebAppOrigin.h"

#include <chrono>

namespace zelm::tabhost {

namespace {
const Logger logger("webview");
}

TabbedContentState::Dependencies TabbedContentState::Dependencies::live(ContentTabHost &host,
                                                                        std::function<bool()> isMessaging,
                                                                        std::function<void()> createAndOpenNewChat)
{
    Dependencies deps;
    deps.scheduler = &Scheduler::system();
    deps.host = &host;
    deps.webAppOrigin = webview::WebAppOrigin::build().webAppBaseURL();
    // A running handshake keeps the service it started with.
    std::shared_ptr<auth::WebAuthService> service = auth::WebAuthService::live();
    deps.authenticatedURL = [service](QString path, CancellationToken cancel) {
        return service->getAuthenticatedURL(std::move(path), std::nullopt, std::move(cancel));
    };
    // These are functions rather than stored values because the handshake asks again before each
    // attempt and must see a sign-out, a new session or a lost connection that happened meanwhile.
    deps.sessionPhase = [] { return auth::AuthModel::shared().sessionPhase(); };
    deps.currentGeneration = [] { return auth::WebSessionGeneration::shared().current(); };
    deps.isConnected = [] { return auth::NetworkMonitor::shared().isConnected(); };
    deps.isMessaging = std::move(isMessaging);
    deps.createAndOpenNewChat = std::move(createAndOpenNewChat);
    deps.analytics = auth::AnalyticsSink::of(telemetry::Analytics::shared());
    deps.crashReporter = &telemetry::CrashReporter::shared();
    return deps;
}

TabbedContentState::TabbedContentState(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_offlineBannerTimer(*m_deps.scheduler)
{
    // With reusable authenticated tabs the web content shows at once.
    if (m_deps.host->canReuseAuthenticatedTabs()) {
        // The fields are written directly, without the setters: nothing can be connected to the
        // signal during construction, and the failure callback is not set yet.
        const QUrl origin(m_deps.webAppOrigin);
        m_baseURL = origin;
        m_isLoading = false;
    }
}

TabbedContentState::~TabbedContentState()
{
    m_appearance.cancel();
    m_watchdog.cancel();
}

QString TabbedContentState::errorDescription() const
{
    return localizedDescription(m_error);
}

TabbedContentState::Screen TabbedContentState::screen() const
{
    // The order of the tests is the precedence. Loading hides everything else, so a base URL that
    // is already set shows no web content until loading ends; offline outranks an error, and an
    // error outranks an existing base URL.
    if (m_isLoading)
        return m_deps.isMessaging && m_deps.isMessaging() ? Screen::LoadingFill : Screen::Loading;
    if (m_isOffline)
        return Screen::Offline;
    if (m_error)
        return Screen::Error;
    if (!m_baseURL)
        return Screen::Empty;
    return Screen::WebContent;
}

bool TabbedContentState::bootstrapFailed() const
{
    // While a retry is loading, an earlier failure does not count.
    return !m_isLoading && (m_isOffline || m_error);
}

void TabbedContentState::setOnDesktopBootstrapFailure(std::function<void(bool)> callback)
{
    m_onBootstrapFailure = std::move(callback);
}

void TabbedContentState::appear()
{
    // The starting value is reported even if it is false. Storing it also switches on the reports
    // in fieldsChanged(), so it has to happen before the handshake changes any field.
    m_reportedFailure = bootstrapFailed();
    if (m_onBootstrapFailure)
        m_onBootstrapFailure(*m_reportedFailure);
    // A repeated appear() ends the handshake of the previous appearance before starting its own.
    m_appearance.cancel();
    m_appearance = CancellationToken::create();
    startHandshake(m_appearance);
    syncRecoveryWatchdog();
}

void TabbedContentState::disappear()
{
    m_appearance.cancel();
    m_offlineBannerTimer.stop();
    m_watchdog.cancel();
    // Without the reset, the next appear() could compute the same identity, and
    // syncRecoveryWatchdog() would return without starting a new watchdog.
    m_watchdogIdentity.reset();
}

void TabbedContentState::retry()
{
    // The empty token does not tie this handshake to the appearance: disappear() leaves it
    // running, and it ends with this object at the latest.
    startHandshake({});
}

void TabbedContentState::startHandshake(CancellationToken task)
{
    detach(loadBaseURL(std::move(task)), logger, "loadBaseURL");
}

void TabbedContentState::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    fieldsChanged();
}

void TabbedContentState::setOffline(bool offline)
{
    if (m_isOffline == offline)
        return;
    m_isOffline = offline;
    fieldsChanged();
}

void TabbedContentState::setError(std::exception_ptr error)
{
    // Compares the exception objects, not their texts, so a new failure with the same message is
    // still announced.
    if (m_error == error)
        return;
    m_error = std::move(error);
    fieldsChanged();
}

void TabbedContentState::setBaseURL(const QUrl &url)
{
    // Unlike the other setters this one announces even an unchanged value.
    m_baseURL = url;
    fieldsChanged();
}

void TabbedContentState::setShowOfflineBanner(bool show)
{
    if (m_showOfflineBanner == show)
        return;
    m_showOfflineBanner = show;
    fieldsChanged();
}

void TabbedContentState::setDesktopRecoveryVisible(bool visible)
{
    if (m_desktopRecoveryVisible != visible) {
        m_desktopRecoveryVisible = visible;
        fieldsChanged();
    }
    // Also runs when the flag stays the same, because the active tab or its document may have
    // changed. If fieldsChanged() has just synced, the identity is equal and this call does
    // nothing.
    syncRecoveryWatchdog();
}

void TabbedContentState::fieldsChanged()
{
    Q_EMIT changed();
    // The failure condition is reported only once the view has appeared.
    if (m_reportedFailure && *m_reportedFailure != bootstrapFailed()) {
        // Stored before the callback, so that a field changed from inside the callback is compared
        // with the new value and the same condition is not reported twice.
        m_reportedFailure = bootstrapFailed();
        if (m_onBootstrapFailure)
            m_onBootstrapFailure(*m_reportedFailure);
    }
    if (m_reportedFailure)
        syncRecoveryWatchdog();
}

void TabbedContentState::networkConnectivityChanged(bool connected)
{
    updateOfflineBanner(connected);
    // Once a base URL exists, a returning connection only affects the banner.
    if (connected && m_isOffline && !m_baseURL) {
        logger.info(QStringLiteral("Network restored while WebView offline — retrying loadBaseURL"));
        m_deps.analytics.log(QStringLiteral("Network restored — retrying loadBaseURL"), auth::AnalyticsSink::Level::Info,
                             QStringLiteral("webview"));
        setOffline(false);
        // Uses the appearance token, so disappear() can cancel this retry, unlike one from
        // retry().
        startHandshake(m_appearance);
    }
}

void TabbedContentState::updateOfflineBanner(bool connected)
{
    // Each report restarts the delay. A connection that returns before it has passed therefore
    // never shows the banner, and a second "disconnected" report begins the wait anew.
    m_offlineBannerTimer.stop();
    if (connected) {
        if (m_showOfflineBanner)
            logger.info(QStringLiteral("Network restored — hiding offline banner"));
        setShowOfflineBanner(false);
        return;
    }
    const auto delay =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(offlineBannerDelaySeconds));
    m_offlineBannerTimer.start(delay, [this] {
        callSafely(logger, "offline banner", [this] {
            logger.info(QStringLiteral("Offline persisted past %1s — showing offline banner")
                            .arg(offlineBannerDelaySeconds, 0, 'f', 6));
            setShowOfflineBanner(true);
        });
    });
}

void TabbedContentState::newChatRequested()
{
    if (m_deps.isMessaging && m_deps.isMessaging()) {
        if (ContentTab *tab = m_deps.host->activeTab())
            tab->newDesktopMessage();
        // Returns even without an active tab, so this mode does not fall back to creating a
        // thread.
        return;
    }
    if (m_deps.createAndOpenNewChat)
        m_deps.createAndOpenNewChat();
}

void TabbedContentState::refreshDesktopRecoveryVisibility()
{
    // An unset function counts as not visible.
    setDesktopRecoveryVisible(m_deps.windowVisibleAndActive && m_deps.windowVisibleAndActive());
}

void TabbedContentState::systemWillSleep()
{
    // The flag is part of the watchdog identity. Going from "home:3:true" to "home:3:false"
    // cancels the running watchdog, and its successor clears the tab's recovery flags and ends.
    setDesktopRecoveryVisible(false);
}

std::optional<QString> TabbedContentState::recoveryWatchdogIdentity() const
{
    // The watchdog belongs to the desktop-shell web content.
    if (screen() != Screen::WebContent || !m_deps.isMessaging || !m_deps.isMessaging())
        return std::nullopt;
    ContentTab *tab = m_deps.host->activeTab();
    if (!tab)
        return std::nullopt;
    return QStringLiteral("%1:%2:%3")
        .arg(tab->id())
        .arg(tab->desktopDocumentGeneration())
        .arg(m_desktopRecoveryVisible ? QStringLiteral("true") : QStringLiteral("false"));
}

void TabbedContentState::syncRecoveryWatchdog()
{
    const std::optional<QString> identity = recoveryWatchdogIdentity();
    // An equal identity keeps the running watchdog together with the time its budget has gathered;
    // restarting it on each field change would set that time back to zero.
    if (identity == m_watchdogIdentity)
        return;
    m_watchdog.cancel();
    // Set before the coroutine starts, so a sync triggered by its first steps finds the identity
    // unchanged and returns.
    m_watchdogIdentity = identity;
    if (!identity)
        return;
    m_watchdog = CancellationToken::create();
    // An identity with a value implies an active tab, which is why the pointer is used without a
    // test.
    detach(runRecoveryWatchdog(m_deps.host->activeTab()->id(), m_watchdog), logger, "recovery watchdog");
}

QCoro::Task<void> TabbedContentState::runRecoveryWatchdog(QString tabId, CancellationToken task)
{
    const TaskLife life = m_guard.life();
    const LinkedCancellation cancel(task, life.token());
    const CancellationToken &token = cancel.token();
    // The tab is looked up again after every wait: it may be gone.
    auto activeTab = [this, &tabId]() -> ContentTab * {
        ContentTab *tab = m_deps.host->activeTab();
        return tab && tab->id() == tabId ? tab : nullptr;
    };

    ContentTab *tab = activeTab();
    if (!tab || tab->desktopStartupReady())
        co_return;
    // Cleared before the visibility test, so that a watchdog started for a hidden window still
    // removes the failure and progress left by an earlier one.
    tab->setDesktopStartupFailed(false);
    tab->setDesktopRecoveryShowsProgress(false);
    if (!m_desktopRecoveryVisible)
        co_return;

    Scheduler &scheduler = *m_deps.scheduler;
    const long generation = tab->desktopDocumentGeneration();
    DesktopRecoveryBudget budget;
    MonotonicTime lastTick = scheduler.now();
    for (;;) {
        auto tick = zelm::sleep(scheduler, recoveryTick, token);
        try {
            co_await tick;
        } catch (const Cancelled &) {
            // Returns without touching a member, since the cancellation may come from the
            // destruction of this object.
            co_return;
        }
        if (token.isCancelled())
            co_return;
        tab = activeTab();
        // A new document has another generation and hence another identity; its time must not be
        // charged to this budget.
        if (!tab || tab->desktopDocumentGeneration() != generation || tab->desktopStartupReady())
            co_return;
        const MonotonicTime now = scheduler.now();
        // Measures the time that really passed instead of assuming recoveryTick, as a wake-up can
        // come late: ticks at 10.0 s and 10.4 s count 0.4 s.
        const double elapsed = std::chrono::duration<double>(now - lastTick).count();
        // Moves on at each tick, visible or not, so an interval reaches the budget once, with the
        // visibility read at its end.
        lastTick = now;
        const bool visibleAndActive = m_deps.tabVisibleAndActive && m_deps.tabVisibleAndActive(*tab);
        budget.advance(elapsed, visibleAndActive);
        tab->setDesktopRecoveryShowsProgress(budget.showsProgress());
        // Tested before the flag is set below, so the error is logged when the state turns to
        // failed and not again on each later tick.
        if (budget.failed() && !tab->desktopStartupFailed())
            logger.error(QStringLiteral("Desktop recovery exceeded 30 foreground seconds generation=%1").arg(generation));
        // The loop goes on after a failure, so a tab that becomes ready late still ends the
        // watchdog through the check above.
        tab->setDesktopStartupFailed(budget.failed());
    }
}

} // namespace zelm::tabhost

#include "moc_TabbedContentState.cpp"
