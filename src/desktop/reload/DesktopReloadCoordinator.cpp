/*
 * Queues optional reloads of web views and carries one out only when both the native side and the
 * page agree. There is at most one request per view in m_requests, with a matching destroyed watch
 * in m_watches. request and reconsider lead to schedule, which starts the attempt coroutine; it
 * waits, may take a snapshot, asks the page and then reloads. State can change at every
 * suspension, so attempt checks its life guard and then canReplace again after each wait. A
 * refused attempt leaves its request queued for a later trigger, whereas a cancelled one is
 * rescheduled at once if conditions allow.
 */
#include "desktop/reload/DesktopReloadCoordinator.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/OneShot.h"
#include "core/Safely.h"
#include "desktop/reload/DesktopReloadPolicy.h"
#include "webview/policy/ScriptEscaping.h"

#include <QRegularExpression>

#include <utility>

namespace zelm::desktop {

namespace {

const Logger logger("desktop-reload");

const QString canReloadFunction = QStringLiteral("__zelmDesktopCanReload");
const QString prepareReloadFunction = QStringLiteral("__zelmDesktopPrepareReload");
const QString commitReloadFunction = QStringLiteral("__zelmDesktopCommitReload");
const QString cancelPreparedReloadFunction = QStringLiteral("__zelmDesktopCancelPreparedReload");

// Only a real boolean true is consent. A time-out, a null answer, the string "true" or the number
// 1 all count as a refusal.
bool isTrueBoolean(const std::optional<QVariant> &answer)
{
    return answer && answer->typeId() == QMetaType::Bool && answer->toBool();
}

// A callback that was not supplied reads as false. For signedIn or reachable that reports the
// condition as not met; for nativeWorkPending it means no work is reported.
bool readFlag(const std::function<bool()> &fn)
{
    return fn && fn();
}

} // namespace

QString DesktopReloadCoordinator::rawValue(Reason reason)
{
    switch (reason) {
    case Reason::DeploymentUpdate:
        return QStringLiteral("deployment_update");
    case Reason::BundleAge:
        return QStringLiteral("bundle_age");
    }
    return {};
}

DesktopReloadCoordinator::DesktopReloadCoordinator(Environment environment, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_scheduler(scheduler)
{
}

// Running attempts share ownership of their Request and can outlast this object; after a wait they
// test their life guard before touching members.
DesktopReloadCoordinator::~DesktopReloadCoordinator()
{
    for (auto &[key, connection] : m_watches)
        QObject::disconnect(connection);
    for (auto &[key, request] : m_requests)
        cancelTask(*request);
}

bool DesktopReloadCoordinator::isDocumentID(const QString &text)
{
    // \A and \z tie the match to the whole text; "$" would also accept a trailing newline.
    static const QRegularExpression uuid(QStringLiteral(
        "\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return uuid.match(text).hasMatch();
}

// The script is true only if the same document is still loaded, the function exists and it returns
// exactly true. A page that has since navigated therefore answers false without its function being
// called, and a page lacking the function answers false instead of throwing.
QString DesktopReloadCoordinator::script(const QString &documentID, const QString &function)
{
    // The identity is a checked UUID; it still enters the script as a literal.
    return QStringLiteral("window.__zelmDesktopContinuityDocumentID === ") + webview::jsStringLiteral(documentID) +
           QStringLiteral(" && typeof window.") + function + QStringLiteral(" === 'function' && window.") + function +
           QStringLiteral("() === true");
}

void DesktopReloadCoordinator::request(DesktopReloadWebView *webView, const QString &documentID, Reason reason,
                                       IsCurrent isCurrent, RetainSnapshot retainSnapshot, Reload reload)
{
    if (!webView || !isDocumentID(documentID))
        return;
    if (!readFlag(m_env.signedIn))
        return;
    // Without a sessionGeneration callback the request is stored under 0, but canReplace refuses
    // it, so it never gets as far as an attempt.
    const quint64 generation = m_env.sessionGeneration ? m_env.sessionGeneration() : 0;

    if (auto found = m_requests.find(webView); found != m_requests.end()) {
        const std::shared_ptr<Request> kept = found->second;
        // A repeat for the same view, document and session joins the queued request: the callbacks
        // already stored are kept and the new ones dropped. Comparing the tracked pointer as well
        // as the key rules out an entry whose view has died and whose address was reused.
        if (kept->webView == webView && kept->documentID == documentID && kept->sessionGeneration == generation) {
            // The reason only moves from BundleAge up to DeploymentUpdate, never back. Cancelling
            // the token makes endAttempt start a new attempt; the schedule call below does nothing
            // while the old one is still recorded in task.
            if (reason == Reason::DeploymentUpdate && kept->reason == Reason::BundleAge) {
                kept->reason = Reason::DeploymentUpdate;
                // The running attempt restarts with the page call of the new reason.
                if (kept->task)
                    kept->task->token.cancel();
            }
            schedule(kept);
            return;
        }
    }

    // Another document or session replaces the request. This also disconnects the old destroyed
    // watch before its handle is overwritten below.
    cancel(webView);
    auto made = std::make_shared<Request>();
    made->webView = webView;
    made->documentID = documentID;
    made->sessionGeneration = generation;
    made->reason = reason;
    made->isCurrent = std::move(isCurrent);
    made->reload = std::move(reload);
    made->retainSnapshot = std::move(retainSnapshot);
    m_requests[webView] = made;
    // A destroyed view's address may be reused by the next one: forget its
    // request with it rather than leave a dead entry under that key.
    m_watches[webView] = connectGuarded(webView, &QObject::destroyed, this, logger, "DesktopReloadCoordinator::destroyed",
                                        [this, key = Key(webView)] {
                                            if (auto found = m_requests.find(key); found != m_requests.end()) {
                                                cancelTask(*found->second);
                                                m_requests.erase(found);
                                            }
                                            m_watches.erase(key);
                                        });
    logger.notice(QStringLiteral("Optional reload queued reason=%1 document=%2").arg(rawValue(reason), documentID));
    schedule(made);
}

void DesktopReloadCoordinator::cancel(DesktopReloadWebView *webView)
{
    const Key key = webView;
    if (auto found = m_requests.find(key); found != m_requests.end()) {
        const std::shared_ptr<Request> request = found->second;
        // Leaves the map before the token is cancelled: endAttempt reschedules cancelled attempts,
        // and canReplace turns this one down because it is no longer registered.
        m_requests.erase(found);
        cancelTask(*request);
    }
    if (auto watch = m_watches.find(key); watch != m_watches.end()) {
        QObject::disconnect(watch->second);
        m_watches.erase(watch);
    }
}

void DesktopReloadCoordinator::reset()
{
    // Emptying the map first makes canReplace fail for all these requests, so their cancelled
    // attempts cannot be rescheduled.
    auto requests = std::exchange(m_requests, {});
    for (auto &[key, request] : requests)
        cancelTask(*request);
    for (auto &[key, connection] : std::exchange(m_watches, {}))
        QObject::disconnect(connection);
}

void DesktopReloadCoordinator::cancelTask(Request &request)
{
    if (request.task)
        request.task->token.cancel();
}

// Only writes a log entry; no reload is queued. Malformed document IDs and reasons other than the
// two below are dropped silently.
void DesktopReloadCoordinator::recordWebIntent(const QString &documentID, const QString &reason)
{
    if (!isDocumentID(documentID))
        return;
    if (reason != QLatin1String("loading_gate_recovery") && reason != QLatin1String("chunk_recovery"))
        return;
    const quint64 generation = m_env.sessionGeneration ? m_env.sessionGeneration() : 0;
    logger.notice(QStringLiteral("Web recovery intent reason=%1 document=%2 session=%3")
                      .arg(reason, documentID)
                      .arg(generation));
}

// To be called when a condition checked by canReplace may have changed. Requests that now qualify
// get an attempt unless one is running; for the others a running attempt is cancelled, but the
// request stays queued.
void DesktopReloadCoordinator::reconsider()
{
    // The loop runs over shared copies, because starting or cancelling attempts may change
    // m_requests, which would invalidate a direct iteration.
    std::vector<std::shared_ptr<Request>> copy;
    copy.reserve(m_requests.size());
    for (const auto &[key, request] : m_requests)
        copy.push_back(request);
    for (const auto &request : copy) {
        if (canReplace(*request))
            schedule(request);
        else
            cancelTask(*request);
    }
}

void DesktopReloadCoordinator::addNativeWorkCheck(QObject *owner, std::function<bool()> check)
{
    if (!owner || !check)
        return;
    // Checks whose owner is gone are dropped on each registration, so the list does not grow with
    // dead entries; isNativeWorkPending skips any that remain.
    std::erase_if(m_nativeWorkChecks, [](const NativeWorkCheck &kept) { return !kept.owner; });
    m_nativeWorkChecks.push_back({owner, std::move(check)});
}

bool DesktopReloadCoordinator::isNativeWorkPending() const
{
    if (readFlag(m_env.nativeWorkPending))
        return true;
    for (const NativeWorkCheck &kept : m_nativeWorkChecks) {
        if (kept.owner && kept.check())
            return true;
    }
    return false;
}

// The single gate for starting, continuing and admitting an attempt. It has no side effects of its
// own and refuses when the view is gone or a needed callback is missing.
bool DesktopReloadCoordinator::canReplace(const Request &request) const
{
    DesktopReloadWebView *webView = request.webView.data();
    if (!webView)
        return false;
    // The request must still be the one registered for its view. This is what stops an attempt
    // whose request was cancelled, replaced or already admitted.
    const auto found = m_requests.find(webView);
    if (found == m_requests.end() || found->second.get() != &request)
        return false;
    if (!m_env.sessionGeneration || request.sessionGeneration != m_env.sessionGeneration())
        return false;
    if (!request.isCurrent || !request.isCurrent())
        return false;
    const QUrl url = webView->url();
    if (url.isEmpty() || !m_env.sameOriginAsWebApp || !m_env.sameOriginAsWebApp(url))
        return false;

    // Seven booleans are passed by position, so a swapped pair would still compile; keep the order
    // in step with the policy's parameters.
    return DesktopReloadPolicy::allowsReplacement(readFlag(m_env.signedIn), readFlag(m_env.reachable),
                                                  webView->isDocumentVisible(), webView->isLoading(),
                                                  isNativeWorkPending(), readFlag(m_env.recoveryActive),
                                                  !url.fragment().isEmpty());
}

void DesktopReloadCoordinator::schedule(const std::shared_ptr<Request> &request)
{
    // One attempt per request at a time. If the gate is closed nothing is retried on a timer; the
    // request waits for the next request or reconsider call.
    if (request->task || !canReplace(*request))
        return;
    const std::uint64_t id = m_nextAttempt++;
    const CancellationToken token = CancellationToken::create();
    // Recorded before the coroutine is started, since a QCoro task begins running at once and
    // endAttempt compares against this entry.
    request->task = Attempt{id, token};
    detach(attempt(request, id, token), logger, "DesktopReloadCoordinator.attempt");
}

// Every attempt that ends while the coordinator is alive must pass through here; otherwise task
// stays set and schedule refuses the request from then on.
void DesktopReloadCoordinator::endAttempt(const std::shared_ptr<Request> &request, std::uint64_t attemptID,
                                          const CancellationToken &token)
{
    // The ID check keeps a finishing attempt from clearing the entry of a newer one.
    if (request->task && request->task->id == attemptID)
        request->task.reset();
    // A cancelled attempt is retried at once when the conditions allow it.
    if (token.isCancelled())
        schedule(request);
}

void DesktopReloadCoordinator::firePageCall(const Request &request, const QString &function)
{
    DesktopReloadWebView *webView = request.webView.data();
    if (!webView)
        return;
    // Told, not asked: the answer is ignored.
    webView->evaluateJavaScript(script(request.documentID, function), [](std::optional<QVariant>) {});
}

// Takes the Request by shared pointer, so it stays valid across the waits even after it has left
// the map. The token belongs to this attempt alone, and a retry gets a new one.
QCoro::Task<void> DesktopReloadCoordinator::attempt(std::shared_ptr<Request> request, std::uint64_t attemptID,
                                                    CancellationToken token)
{
    const TaskLife life = m_guard.life();
    LinkedCancellation linked(life.token(), token);

    // Cancellation during the delay is swallowed here on purpose: the checks below either leave
    // for good or go through endAttempt, which may retry.
    try {
        auto wait = sleep(m_scheduler, attemptDelay, linked.token());
        co_await wait;
    } catch (const Cancelled &) {
    }
    // Must precede any use of members, because the coordinator may have been destroyed during the
    // wait.
    if (!life)
        co_return;
    if (token.isCancelled() || !canReplace(*request)) {
        endAttempt(request, attemptID, token);
        co_return;
    }

    std::optional<QImage> image;
    // The picture is taken before the page is asked, so a failed snapshot defers the reload
    // without the page having prepared anything.
    if (request->retainSnapshot) {
        auto shot = snapshot(request->webView, m_scheduler);
        image = co_await shot;
        if (!life)
            co_return;
        if (!image || image->isNull()) {
            logger.notice(QStringLiteral("Optional reload deferred — workspace snapshot unavailable"));
            endAttempt(request, attemptID, token);
            co_return;
        }
        // The snapshot can take up to pageTimeout, long enough for the view, session or page state
        // to have changed.
        if (token.isCancelled() || !canReplace(*request)) {
            endAttempt(request, attemptID, token);
            co_return;
        }
    }

    // Fixed for the rest of the attempt: an upgrade during the page call must
    // not pair the bundle-age question with a commit.
    const Reason reason = request->reason;
    // BundleAge asks one question with no follow-up. DeploymentUpdate asks the page to prepare,
    // and that is later answered with either a commit or a cancel call.
    const QString function = reason == Reason::BundleAge ? canReloadFunction : prepareReloadFunction;
    auto ask = evaluate(request->webView, script(request->documentID, function), m_scheduler);
    const std::optional<QVariant> answer = co_await ask;
    if (!life)
        co_return;

    // Consent alone is not enough: the native conditions are tested once more, as they may have
    // changed while the page was answering.
    if (isTrueBoolean(answer) && !token.isCancelled() && canReplace(*request)) {
        // Request and watch are removed before any callback runs, so a request made for this view
        // from inside reload is queued as a new one and is not erased here.
        m_requests.erase(request->webView.data());
        if (auto watch = m_watches.find(request->webView.data()); watch != m_watches.end()) {
            QObject::disconnect(watch->second);
            m_watches.erase(watch);
        }
        if (reason == Reason::DeploymentUpdate)
            firePageCall(*request, commitReloadFunction);
        logger.notice(QStringLiteral("Optional reload admitted reason=%1 document=%2 session=%3")
                          .arg(rawValue(reason), request->documentID)
                          .arg(request->sessionGeneration));
        // Handed over before the reload starts. An image exists only if retainSnapshot was set, so
        // the call needs no check of its own.
        if (image)
            request->retainSnapshot(std::move(image));
        if (request->reload)
            request->reload(reason);
        // The reload callback may have destroyed the coordinator, so life is tested again before
        // endAttempt uses members.
        if (!life)
            co_return;
        endAttempt(request, attemptID, token);
        co_return;
    }

    // Sent after a time-out or a lost condition too, since the page may have prepared although no
    // usable consent arrived. The script's document check keeps it from reaching a newer page.
    if (reason == Reason::DeploymentUpdate)
        firePageCall(*request, cancelPreparedReloadFunction);
    endAttempt(request, attemptID, token);
}

// Returns nothing when the view is gone or no answer comes within pageTimeout, so callers cannot
// tell a silent page from a missing one.
QCoro::Task<std::optional<QVariant>> DesktopReloadCoordinator::evaluate(QPointer<DesktopReloadWebView> webView,
                                                                       QString script, Scheduler &scheduler)
{
    if (!webView)
        co_return std::nullopt;
    // The first of the page's answer and the time-out wins; the waiter
    // resumes on a later scheduler turn, never inside the page's callback.
    const OneShot<std::optional<QVariant>> done(scheduler);
    const TimerId timer = scheduler.schedule(pageTimeout, [done] { done.set(std::nullopt); });
    webView->evaluateJavaScript(script, [done](std::optional<QVariant> value) { done.set(std::move(value)); });
    auto wait = done.wait();
    std::optional<QVariant> value = co_await wait;
    // Reached whichever side won; after an answer it removes the time-out that is still pending.
    scheduler.cancel(timer);
    co_return value;
}

QCoro::Task<std::optional<QImage>> DesktopReloadCoordinator::snapshot(QPointer<DesktopReloadWebView> webView,
                                                                     Scheduler &scheduler)
{
    if (!webView)
        co_return std::nullopt;
    // A view with no area has nothing to capture, so it returns at once instead of waiting for the
    // time-out.
    const QSize size = webView->size();
    if (size.width() <= 0 || size.height() <= 0)
        co_return std::nullopt;
    const OneShot<std::optional<QImage>> done(scheduler);
    const TimerId timer = scheduler.schedule(pageTimeout, [done] { done.set(std::nullopt); });
    webView->takeSnapshot([done](std::optional<QImage> image) { done.set(std::move(image)); });
    auto wait = done.wait();
    std::optional<QImage> image = co_await wait;
    scheduler.cancel(timer);
    co_return image;
}

// Only a string is accepted; an undefined value, another type or a time-out gives none. The text
// is not checked as a UUID here; request does that.
QCoro::Task<std::optional<QString>> DesktopReloadCoordinator::currentDocumentID(QPointer<DesktopReloadWebView> webView,
                                                                               Scheduler &scheduler)
{
    auto ask = evaluate(std::move(webView), QStringLiteral("window.__zelmDesktopContinuityDocumentID"), scheduler);
    const std::optional<QVariant> value = co_await ask;
    if (value && value->typeId() == QMetaType::QString)
        co_return value->toString();
    co_return std::nullopt;
}

bool DesktopReloadCoordinator::hasRequest(const DesktopReloadWebView *webView) const
{
    return m_requests.contains(webView);
}

// Gives the reason after any upgrade, which may differ from the one a running attempt has already
// fixed for its page call.
std::optional<DesktopReloadCoordinator::Reason>
DesktopReloadCoordinator::pendingReason(const DesktopReloadWebView *webView) const
{
    if (auto found = m_requests.find(webView); found != m_requests.end())
        return found->second->reason;
    return std::nullopt;
}

// False as soon as a reload is admitted, even while its callbacks still run, because attempt has
// already removed the request.
bool DesktopReloadCoordinator::isAttempting(const DesktopReloadWebView *webView) const
{
    auto found = m_requests.find(webView);
    return found != m_requests.end() && found->second->task.has_value();
}

} // namespace zelm::desktop

#include "moc_DesktopReloadCoordinator.cpp"
