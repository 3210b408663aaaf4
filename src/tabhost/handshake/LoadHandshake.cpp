// The web-app load handshake of the main content view.
#include "tabhost/handshake/ContentTabHost.h"
#include "tabhost/handshake/LoadTimeout.h"
#include "tabhost/handshake/TabbedContentState.h"

#include "auth/websession/WebBootstrapTelemetry.h"
#include "core/Logger.h"
#include "telemetry/CrashReporter.h"
#include "webview/policy/LoggableUrl.h"

#include <chrono>
#include <cmath>

namespace zelm::tabhost {

namespace {

const Logger logger("webview");

using auth::SessionPhase;
using auth::WebBootstrapTelemetry;
using Level = auth::AnalyticsSink::Level;

const QString webviewSubsystem = QStringLiteral("webview");

// The operation handed to the time-out: the signed-in URL of the root path.
std::function<QCoro::Task<QUrl>(CancellationToken)>
rootPathRequest(std::function<QCoro::Task<QUrl>(QString, CancellationToken)> authenticatedURL)
{
    // The lambda is not a coroutine itself: it hands back the task of authenticatedURL, so no
    // coroutine frame refers to its capture. It owns its function object and can therefore be
    // called again for each attempt.
    return [authenticatedURL = std::move(authenticatedURL)](CancellationToken cancel) {
        return authenticatedURL(QStringLiteral("/"), std::move(cancel));
    };
}

} // namespace

// Runs the handshake as one coroutine: early exits for a known base URL or warm tabs, then up to
// maxAttempts rounds of request, time-out and back-off. A round ends in success, abandonment or
// failure, and the failure of the last round decides between the error and the offline screen.
QCoro::Task<void> TabbedContentState::loadBaseURL(CancellationToken task)
{
    // Taken before the first suspension. After each co_await below it is tested before a member is
    // touched, because this object may have been destroyed meanwhile.
    const TaskLife life = m_guard.life();
    if (m_baseURL) {
        logger.info(QStringLiteral("loadBaseURL skipped — already loaded"));
        co_return;
    }
    if (m_deps.host->canReuseAuthenticatedTabs()) {
        const QUrl origin(m_deps.webAppOrigin);
        // An origin without a scheme or host cannot serve as base URL; such a value falls through
        // to the full handshake.
        if (origin.isValid() && !origin.scheme().isEmpty() && !origin.host().isEmpty()) {
            // The base URL goes in before loading ends. The other way round, screen() could pass
            // through Empty.
            setBaseURL(origin);
            setLoading(false);
            logger.info(QStringLiteral("loadBaseURL reused authenticated warm tabs"));
            co_return;
        }
    }

    // Snapshot of the session this handshake serves. It is compared before each attempt and handed
    // to recordAuthenticatedSession, so that a URL fetched for an earlier session is dropped.
    const unsigned long long generation = m_deps.currentGeneration();
    Scheduler &scheduler = *m_deps.scheduler;
    const auto record = std::make_shared<WebBootstrapTelemetry>(scheduler, m_deps.telemetrySink);

    logger.info(QStringLiteral("loadBaseURL starting (max retries: %1, timeout: %2s)")
                    .arg(maxAttempts)
                    .arg(attemptTimeoutSeconds, 0, 'f', 1));
    m_deps.analytics.log(QStringLiteral("loadBaseURL starting"), Level::Info, webviewSubsystem);

    // Loading is raised first because it outranks the other states in screen(): clearing the
    // offline flag or the error afterwards cannot show Empty in between.
    setLoading(true);
    setOffline(false);
    setError(nullptr);

    // Ends with the caller's task or with this state.
    const LinkedCancellation cancel(task, life.token());
    const CancellationToken &token = cancel.token();
    const auto request = rootPathRequest(m_deps.authenticatedURL);

    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        if (token.isCancelled() || m_deps.currentGeneration() != generation ||
            m_deps.sessionPhase() != SessionPhase::SignedIn) {
            logger.info(QStringLiteral("loadBaseURL cancelled or session changed — abandoning handshake"));
            record->finish(QStringLiteral("cancelled"));
            co_return;
        }
        record->beginAttempt(attempt);
        logger.info(QStringLiteral("loadBaseURL attempt %1/%2").arg(attempt).arg(maxAttempts));

        // After the block exactly one of url and failure is set. The exception is carried out of
        // the handler because C++ forbids co_await inside one, and the retry wait comes later.
        std::optional<QUrl> url;
        std::exception_ptr failure;
        {
            // The time-out counts per attempt, not for the whole handshake. Cancelling the token
            // ends the wait at once with Cancelled.
            auto answer = withTimeout<QUrl>(scheduler, attemptTimeoutSeconds, request, token);
            try {
                url = co_await answer;
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // The view and the services it reports to may be gone.
        if (!life)
            co_return;

        if (url) {
            // Cancellation can still arrive after the request has won its race, so having a URL
            // does not prove that it is still wanted.
            if (token.isCancelled()) {
                logger.info(QStringLiteral("loadBaseURL cancelled after handoff — discarding URL"));
                record->finish(QStringLiteral("cancelled"));
                co_return;
            }
            if (!m_deps.host->recordAuthenticatedSession(generation)) {
                logger.info(QStringLiteral("loadBaseURL discarded handoff after session changed"));
                record->finish(QStringLiteral("cancelled"));
                co_return;
            }
            // Listeners hear of the URL while loading is still on, so screen() keeps the loading
            // view until the tab below has been set up.
            setBaseURL(*url);
            // The hand-over address as origin and path only.
            logger.info(QStringLiteral("loadBaseURL succeeded — baseURL: %1").arg(webview::loggableURL(*url)));
            m_deps.analytics.log(QStringLiteral("loadBaseURL succeeded"), Level::Info, webviewSubsystem,
                                 {{QStringLiteral("attempt"), QString::number(attempt)}});
            if (m_deps.crashReporter)
                m_deps.crashReporter->addBreadcrumb({telemetry::Breadcrumb::Level::Info, QStringLiteral("webview"),
                                                     QStringLiteral("Authenticated URL loaded"), {}});
            record->authenticated();
            bootstrapHomeTab(*url);
            if (ContentTab *tab = m_deps.host->activeTab()) {
                tab->setBootstrapTelemetry(record);
                // bootstrapHomeTab leaves an already active tab alone, so its document may be
                // complete by now; the record is then finished here. Otherwise it stays open with
                // the tab.
                if (tab->hasCompletedDocumentLoad() && !tab->isWebViewLoading())
                    record->finish(QStringLiteral("ready"));
                setLoading(false);
            } else {
                setLoading(false);
                record->finish(QStringLiteral("cancelled"));
            }
            co_return;
        }

        const bool timedOut = isTimeoutError(failure);
        // The request can also report a cancellation that did not come from this token. Either way
        // the handshake ends quietly, with no failed attempt recorded, no retry and no error
        // screen.
        if (token.isCancelled() || WebBootstrapTelemetry::errorKind(failure, false) == QLatin1String("cancelled")) {
            record->finish(QStringLiteral("cancelled"));
            co_return;
        }
        record->attemptFailed(failure, timedOut);
        const QString description = localizedDescription(failure);
        logger.error(QStringLiteral("loadBaseURL attempt %1 failed (timeout: %2): %3")
                         .arg(attempt)
                         .arg(timedOut ? QStringLiteral("true") : QStringLiteral("false"), description));
        m_deps.analytics.log(QStringLiteral("loadBaseURL attempt failed"), Level::Error, webviewSubsystem,
                             {{QStringLiteral("attempt"), QString::number(attempt)},
                              {QStringLiteral("error"), description},
                              {QStringLiteral("is_timeout"), timedOut ? QStringLiteral("true") : QStringLiteral("false")}});

        if (attempt == maxAttempts) {
            record->finish(QStringLiteral("failed"), failure, timedOut);
            // Offline is kept apart from an error because networkConnectivityChanged starts a new
            // handshake only for the offline state.
            if (m_deps.isConnected()) {
                setError(failure);
            } else {
                setOffline(true);
                logger.info(QStringLiteral("loadBaseURL failed while offline — showing offline view"));
                m_deps.analytics.log(QStringLiteral("loadBaseURL failed (offline)"), Level::Info, webviewSubsystem);
            }
            logger.error(QStringLiteral("loadBaseURL exhausted all %1 retries").arg(maxAttempts));
            m_deps.analytics.log(QStringLiteral("loadBaseURL exhausted retries"), Level::Error, webviewSubsystem,
                                 {{QStringLiteral("attempts"), QString::number(maxAttempts)}});
            if (m_deps.crashReporter)
                m_deps.crashReporter->captureError(
                    description, {{QStringLiteral("subsystem"), QStringLiteral("webview")}},
                    {{QStringLiteral("phase"), QStringLiteral("session_handoff")},
                     {QStringLiteral("attempts"), QString::number(maxAttempts)}});
            // Loading goes off last. bootstrapFailed() is false while loading, so the failure
            // callback sees one change, made when the error or offline flag is already in place.
            setLoading(false);
            co_return;
        }

        // The wait doubles: 2 s after attempt 1, 4 s after attempt 2. The last attempt has
        // returned above, so a wait is always followed by another pass through the abandon check.
        const double delaySeconds = std::pow(2.0, attempt);
        logger.info(QStringLiteral("loadBaseURL retrying in %1s").arg(delaySeconds, 0, 'f', 6));
        {
            auto wait = zelm::sleep(scheduler, std::chrono::duration_cast<Duration>(std::chrono::duration<double>(delaySeconds)),
                              token);
            try {
                co_await wait;
            } catch (const Cancelled &) {
                // The next abandon check ends the handshake.
            }
        }
        if (!life)
            co_return;
    }
}

// Picks the first tab to show, in order of precedence: a tab that is already active, then a
// deferred route, then the path of the signed-in URL.
void TabbedContentState::bootstrapHomeTab(const QUrl &url)
{
    ContentTabHost &host = *m_deps.host;
    if (host.activeTab())
        return;
    // Tested before takePendingActivation, so a signed-out call leaves the deferred route with the
    // host.
    if (m_deps.sessionPhase() != SessionPhase::SignedIn) {
        logger.info(QStringLiteral("bootstrapHomeTab skipped — signed out"));
        return;
    }
    if (const std::optional<PendingActivation> pending = host.takePendingActivation()) {
        logger.info(QStringLiteral("bootstrapHomeTab replaying deferred route"));
        host.activate(pending->tabId, pending->path);
        host.replayPendingComposerIfAny();
        return;
    }
    // The encoded forms keep escapes intact: a path /a%20b with query x=1%262 becomes
    // "/a%20b?x=1%262", where decoding would turn %26 into a separator. An empty path with query
    // x=1 gives "/?x=1".
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (const QString query = url.query(QUrl::FullyEncoded); !query.isEmpty())
        path += QLatin1Char('?') + query;
    // This replaces the whole computed path, query included.
    if (m_deps.isMessaging && m_deps.isMessaging())
        path = QStringLiteral("/messages");
    host.activate(QStringLiteral("home"), path);
}

} // namespace zelm::tabhost
