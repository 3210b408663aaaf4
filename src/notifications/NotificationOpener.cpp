/*
 * Turns a click on a notification into a path for the web app and brings the window forward. Both
 * entry points take the sign-in's lifetime and a click number first, then may wait for an inbox
 * lookup, and act through publishClickIfCurrent() once it is done. A slow lookup thus cannot
 * navigate after a newer click or a change of sign-in.
 */
#include "notifications/NotificationOpener.h"

#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "notifications/ApprovalNotificationPolicy.h"

namespace zelm::notifications {

namespace {

const Logger logger("notifications");

// A key that is present with an empty text yields an empty string, not nullopt, so callers treat
// it as given.
std::optional<QString> valueOf(const NotificationOpener::UserInfo &info, const char *key)
{
    const auto it = info.constFind(QString::fromLatin1(key));
    if (it == info.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace

NotificationOpener::NotificationOpener(Dependencies dependencies, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_scheduler(scheduler)
{
}

NotificationOpener::~NotificationOpener() = default;

// The click is compared inside the lifetime's callback, so both conditions hold when the action
// runs. If click 1 is still looking up when click 2 begins, m_latestClick is 2, and click 1 gets
// false without acting.
bool NotificationOpener::publishClickIfCurrent(std::uint64_t click, const Lifetime &lifetime,
                                               const std::function<void()> &action)
{
    bool ran = false;
    lifetime.publishIfCurrent([&] {
        if (isLatestClick(click)) {
            action();
            ran = true;
        }
    });
    return ran;
}

// The ids are taken by value because the coroutine may outlive the caller's arguments. Without an
// approval or an inbox the list is empty and no lookup is made.
QCoro::Task<std::vector<NotificationInboxSnapshot::Item>>
NotificationOpener::approvalInboxItems(std::optional<QString> approvalId, std::optional<QString> sessionId)
{
    if (!approvalId || !m_deps.inbox)
        co_return std::vector<NotificationInboxSnapshot::Item>{};
    auto items = ApprovalNotificationPolicy::inboxItems(*approvalId, sessionId, m_deps.inbox, &m_scheduler);
    std::vector<NotificationInboxSnapshot::Item> found = co_await std::move(items);
    co_return found;
}

void NotificationOpener::navigate(const QString &path)
{
    // Checked here for computed paths as well, so nothing is posted to the web app without passing
    // this test.
    if (!ApprovalNotificationPolicy::isInternalPath(path)) {
        logger.error(QStringLiteral("Notification destination ignored — not an internal path"));
        return;
    }
    if (m_deps.center)
        m_deps.center->post(NotificationName::navigateInWebView, {{QStringLiteral("path"), path}});
}

QCoro::Task<void> NotificationOpener::openThread(UserInfo userInfo)
{
    TaskLife life = m_guard.life();
    const auto sessionId = valueOf(userInfo, "sessionId");
    // Returns before beginClick(), so a click without a session does not supersede an earlier one
    // that is still waiting.
    if (!sessionId)
        co_return;
    const auto approvalId = valueOf(userInfo, "approvalId");
    const auto agentSlug = valueOf(userInfo, "agentSlug");
    // Both are taken before the wait, so they stand for the moment of the click; taken afterwards,
    // they would always look current.
    const Lifetime lifetime = m_deps.captureLifetime();
    const std::uint64_t click = beginClick();
    auto lookup = approvalInboxItems(approvalId, sessionId);
    const auto items = co_await std::move(lookup);
    if (!life)
        co_return;
    publishClickIfCurrent(click, lifetime, [&] {
        const QString path =
            approvalId ? ApprovalNotificationPolicy::destinationPath(*approvalId, sessionId, agentSlug, items)
                       : ApprovalNotificationPolicy::threadPath(*sessionId);
        navigate(path);
        if (m_deps.bringForward)
            m_deps.bringForward();
    });
}

QCoro::Task<void> NotificationOpener::openDefault(UserInfo userInfo)
{
    TaskLife life = m_guard.life();
    auto destination = valueOf(userInfo, "destinationPath");
    // A path from elsewhere that is no internal path is ignored, as if absent.
    if (destination && !ApprovalNotificationPolicy::isInternalPath(*destination)) {
        logger.error(QStringLiteral("Notification destination ignored — not an internal path"));
        destination.reset();
    }
    const auto approvalId = valueOf(userInfo, "approvalId");
    const auto sessionId = valueOf(userInfo, "sessionId");
    const auto agentSlug = valueOf(userInfo, "agentSlug");
    const Lifetime lifetime = m_deps.captureLifetime();
    const std::uint64_t click = beginClick();
    std::vector<NotificationInboxSnapshot::Item> items;
    // A usable destination needs no inbox items, so that case goes on without waiting.
    if (!destination) {
        auto lookup = approvalInboxItems(approvalId, sessionId);
        items = co_await std::move(lookup);
        if (!life)
            co_return;
    }
    // Stands outside the check below, so a click that has been superseded is still counted.
    m_deps.analytics.track(QStringLiteral("notification_clicked"));
    publishClickIfCurrent(click, lifetime, [&] {
        std::optional<QString> path = destination;
        // An approval wins over a session: with both ids and no destination, the approval decides
        // the path and the session is only an input to it.
        if (!path && approvalId)
            path = ApprovalNotificationPolicy::destinationPath(*approvalId, sessionId, agentSlug, items);
        else if (!path && sessionId)
            path = ApprovalNotificationPolicy::threadPath(*sessionId);
        if (path)
            navigate(*path);
        if (m_deps.bringForward)
            m_deps.bringForward();
    });
}

} // namespace zelm::notifications

#include "moc_NotificationOpener.cpp"
