/*
 * Turns native navigation requests into tab activations on the host, and reports changes of the
 * active tab's path and history flags. Requests for a new thread or document run as detached
 * coroutines that call the backend, check that this object still exists, and then navigate to the
 * returned id or log the failure. The refresh methods compare the host's present state with the
 * last announced values and emit a signal on a difference, so they depend on being called after
 * tab changes. The new-chat path also keeps an in-flight flag and a start time to refuse repeated
 * requests.
 */
#include "tabhost/handshake/NavigationState.h"

#include "auth/ZelmConvexAuthOperations.h"
#include "backend/realtime/ConvexClient.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/WiringAudit.h"
#include "tabhost/handshake/ContentTabHost.h"
#include "tabhost/handshake/LoadTimeout.h"
#include "telemetry/Analytics.h"
#include "telemetry/AppVersion.h"

#include <QUrl>

namespace zelm::tabhost {

namespace {

const Logger logger("navigation");
const QString navigationSubsystem = QStringLiteral("navigation");
using Level = auth::AnalyticsSink::Level;

} // namespace

NavigationState::Dependencies NavigationState::Dependencies::live(ContentTabHost &host,
                                                                  std::function<bool()> isMessaging)
{
    Dependencies deps;
    deps.host = &host;
    deps.client = &auth::convexClient();
    deps.scheduler = &Scheduler::system();
    deps.isMessaging = std::move(isMessaging);
    deps.appVersion = telemetry::AppVersion::current();
    deps.platform = telemetry::Analytics::platform();
    deps.analytics = auth::AnalyticsSink::of(telemetry::Analytics::shared());
    // Comes after the fields that missing() inspects have been filled; one filled later would be
    // noted as missing.
    WiringAudit::shared().note(deps.missing());
    return deps;
}

NavigationState::NavigationState(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
}

NavigationState::~NavigationState() = default;

void NavigationState::navigate(const QString &path)
{
    // The host derives the tab id from the path. navigateToThread relies on the same derivation to
    // find the tab again.
    m_deps.host->activate(m_deps.host->tabIdForPath(path), path);
}

void NavigationState::navigateHome()
{
    navigate(m_deps.isMessaging && m_deps.isMessaging() ? QStringLiteral("/messages") : QStringLiteral("/"));
}

// Opens the thread, then labels its tab. An id of "a/b?c" gives the path "/assistant/a%2Fb%3Fc",
// which stays a single path segment.
void NavigationState::navigateToThread(const QString &threadId, const std::optional<QString> &title)
{
    // Encoded: an id from the backend never adds a path part or a query.
    const QString path = QStringLiteral("/assistant/") + QString::fromLatin1(QUrl::toPercentEncoding(threadId));
    navigate(path);
    if (!title || title->isEmpty())
        return;
    // The window shows the title before the page reports its own. A deferred
    // activation or the single desktop tab leaves no such tab. The tab is
    // named after the path it was opened with, encoding and all.
    const QString tabId = m_deps.host->tabIdForPath(path);
    // If no tab carries the id, the title is dropped without an error.
    for (ContentTab *tab : m_deps.host->tabs()) {
        if (tab->id() == tabId) {
            tab->setCurrentTitle(*title);
            return;
        }
    }
}

void NavigationState::createAndOpenNewChat()
{
    // Two guards work together: the flag refuses calls for as long as a request runs, the throttle
    // refuses those that follow a quick one.
    if (m_newChatInFlight)
        return;
    const MonotonicTime now = m_deps.scheduler->now();
    // The second is measured from the start of the last accepted request, and refused calls do not
    // move it. With one accepted at 10.0 s and finished at 10.2 s, a call at 10.6 s is dropped and
    // one at 11.0 s passes.
    if (m_lastNewChatAt && now - *m_lastNewChatAt < newChatThrottle)
        return;
    // Set before the task starts, so a second call in the same event is refused.
    m_newChatInFlight = true;
    m_lastNewChatAt = now;
    detach(runCreateThread(), logger, "createAndOpenNewChat");
}

QCoro::Task<void> NavigationState::runCreateThread()
{
    const TaskLife life = m_guard.life();
    std::optional<AnyCodable> result;
    // Keeps the exception until after the block, so that success, failure and an unusable answer
    // are handled in one place behind the life check.
    std::exception_ptr failure;
    {
        auto call = m_deps.client->assistantMutationsCreateThread(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                                  m_deps.appVersion.toStdString(),
                                                                  m_deps.platform.toStdString());
        try {
            result.emplace(co_await call);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Must come before the first use of a member after the wait, since this object may be gone.
    if (!life)
        co_return;
    if (failure) {
        m_deps.analytics.log(QStringLiteral("Failed to create thread: ") + localizedDescription(failure), Level::Error,
                             navigationSubsystem);
    } else if (const std::string *threadId = result->string()) {
        navigateToThread(QString::fromStdString(*threadId));
    } else {
        m_deps.analytics.log(QStringLiteral("Failed to parse thread ID from createThread response"), Level::Error,
                             navigationSubsystem);
    }
    // Reached from all three branches above. If one of them returned early, the flag would stay
    // set and later new-chat requests would be refused. It is still set during navigateToThread,
    // so a request made from within that activation is refused too.
    m_newChatInFlight = false;
}

void NavigationState::createAndOpenDocument()
{
    // Each call starts its own request; the in-flight flag and the throttle apply to new chats
    // alone.
    detach(runCreateDocument(), logger, "createAndOpenDocument");
}

QCoro::Task<void> NavigationState::runCreateDocument()
{
    const TaskLife life = m_guard.life();
    std::optional<AnyCodable> result;
    std::exception_ptr failure;
    {
        auto call = m_deps.client->editorDocumentsCreateDocument("New Document");
        try {
            result.emplace(co_await call);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!life)
        co_return;
    if (failure) {
        m_deps.analytics.log(QStringLiteral("Failed to create document: ") + localizedDescription(failure),
                             Level::Error, navigationSubsystem);
    } else if (const std::string *documentId = result->string()) {
        navigate(QStringLiteral("/content/document/") + QString::fromStdString(*documentId));
    } else {
        m_deps.analytics.log(QStringLiteral("Failed to parse documentId from createDocument response"), Level::Error,
                             navigationSubsystem);
    }
}

void NavigationState::goBack()
{
    m_deps.host->goBack();
}

void NavigationState::goForward()
{
    m_deps.host->goForward();
}

void NavigationState::setUiPref(const QString &key, bool value)
{
    m_deps.host->setUiPref(key, value);
}

QString NavigationState::currentPath() const
{
    ContentTab *tab = m_deps.host->activeTab();
    // The fallback equals the initial m_lastPath, so a first refresh without an active tab
    // announces nothing.
    return tab ? tab->path() : QStringLiteral("/");
}

bool NavigationState::canGoBack() const
{
    ContentTab *tab = m_deps.host->activeTab();
    return tab && tab->canGoBack();
}

bool NavigationState::canGoForward() const
{
    ContentTab *tab = m_deps.host->activeTab();
    return tab && tab->canGoForward();
}

void NavigationState::refreshHistory()
{
    const bool back = canGoBack();
    const bool forward = canGoForward();
    if (back == m_canGoBack && forward == m_canGoForward)
        return;
    // Stored before the signal, so a listener that calls refreshHistory() again finds no
    // difference and the emission does not repeat.
    m_canGoBack = back;
    m_canGoForward = forward;
    Q_EMIT historyChanged(back, forward);
}

void NavigationState::refreshCurrentPath()
{
    const QString path = currentPath();
    if (path == m_lastPath)
        return;
    // Updated before emitting for the same reason as the history flags: a nested call must see the
    // new path.
    m_lastPath = path;
    Q_EMIT currentPathChanged(path);
}

void NavigationState::setSidebarCollapsed(bool collapsed)
{
    if (m_sidebarCollapsed == collapsed)
        return;
    m_sidebarCollapsed = collapsed;
    Q_EMIT sidebarCollapsedChanged(collapsed);
}

} // namespace zelm::tabhost

#include "moc_NavigationState.cpp"
