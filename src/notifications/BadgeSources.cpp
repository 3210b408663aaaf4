/*
 * Routes three inputs to the badge according to the access state that receiveInbox last stored.
 * With legacy access the approvals count and the web app's text set the badge directly; with
 * shared access they only trigger the callback that invalidates the inbox, and the number comes
 * from the next snapshot.
 */
#include "notifications/BadgeSources.h"

#include "core/Logger.h"
#include "notifications/BadgeCount.h"
#include "notifications/NotificationBadge.h"

namespace zelm::notifications {

namespace {
const Logger logger("notifications");
}

BadgeSources::BadgeSources(NotificationBadge &badge, std::function<void()> invalidateInbox)
    : m_badge(badge), m_invalidateInbox(std::move(invalidateInbox))
{
}

void BadgeSources::receiveInbox(Access access, const std::optional<NotificationInboxSnapshot> &snapshot)
{
    m_inboxAccess = access;
    switch (access) {
    case Access::unresolved:
        return;
    case Access::legacy:
        // A count that came in before access was resolved was only stored, and is shown now.
        if (m_legacyBadgeCount)
            m_badge.update(*m_legacyBadgeCount);
        return;
    case Access::shared:
        // Without a snapshot the badge keeps the number it has.
        if (snapshot)
            m_badge.update(snapshot->enabled ? snapshot->count : 0);
        return;
    }
}

void BadgeSources::receiveLegacyBadge(std::int64_t count)
{
    m_legacyBadgeCount = count;
    if (m_inboxAccess == Access::legacy) {
        m_badge.update(count);
    } else if (m_inboxAccess == Access::shared && m_invalidatedApprovalCount != count) {
        // Stored before the callback, so a repeated count does not invalidate again: 3, 3, 4
        // invalidates twice.
        m_invalidatedApprovalCount = count;
        if (m_invalidateInbox)
            m_invalidateInbox();
    }
}

void BadgeSources::setBadgeFromBridge(const QString &text)
{
    switch (m_inboxAccess) {
    case Access::unresolved:
        return;
    case Access::shared:
        if (m_invalidateInbox)
            m_invalidateInbox();
        return;
    case Access::legacy:
        break;
    }
    const auto count = BadgeCount::fromText(text);
    if (!count) {
        // Logs at most 64 characters of the rejected text.
        logger.error(QStringLiteral("setBadgeFromBridge ignored — not an int: %1").arg(text.left(64)));
        return;
    }
    logger.notice(QStringLiteral("setBadgeFromBridge — count: %1").arg(*count));
    m_badge.update(*count);
}

void BadgeSources::reset()
{
    m_inboxAccess = Access::unresolved;
    m_legacyBadgeCount.reset();
    m_invalidatedApprovalCount.reset();
}

} // namespace zelm::notifications
