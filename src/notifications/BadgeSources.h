#pragma once

#include "notifications/NotificationInboxSnapshot.h"
#include "notifications/NotificationInboxStore.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace zelm::notifications {

class NotificationBadge;

// Which source the badge follows, by the user's access to the backend inbox:
// with `shared` the inbox snapshot's count (0 while the inbox is disabled);
// with `legacy` the pending-approvals count and the web app's reported
// count, whichever came last; while `unresolved`, none. Main thread.
class BadgeSources {
public:
    using Access = NotificationInboxStore::AccessState;

    BadgeSources(NotificationBadge &badge, std::function<void()> invalidateInbox);

    Access inboxAccess() const { return m_inboxAccess; }
    std::optional<std::int64_t> legacyBadgeCount() const { return m_legacyBadgeCount; }

    // Each publication of the store's access state and snapshot.
    void receiveInbox(Access access, const std::optional<NotificationInboxSnapshot> &snapshot);
    // Each value of the pending-approvals count.
    void receiveLegacyBadge(std::int64_t count);
    // The web app's "setBadgeCount" (its "count" text) and "clearBadge" ("0").
    void setBadgeFromBridge(const QString &text);
    // A new count subscription starts: its first value invalidates again.
    void forgetInvalidatedCount() { m_invalidatedApprovalCount.reset(); }
    // Sign-out: back to `unresolved`, nothing stored.
    void reset();

private:
    NotificationBadge &m_badge;
    std::function<void()> m_invalidateInbox;
    Access m_inboxAccess = Access::unresolved;
    std::optional<std::int64_t> m_legacyBadgeCount;
    std::optional<std::int64_t> m_invalidatedApprovalCount;
};

} // namespace zelm::notifications
