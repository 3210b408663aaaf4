/*
 * Builds the button sets an approval notification can carry, one for deciding on the spot and one
 * that only opens the thread.
 */
#include "notifications/ApprovalCategory.h"

namespace zelm::notifications::ApprovalCategory {

platform::NotificationCategory category()
{
    platform::NotificationCategory c;
    c.identifier = QString::fromLatin1(identifier);
    // The two flags are destructive and brings-forward, in that order; Approve sets neither, so it
    // runs in the background.
    c.actions = {
        {QString::fromLatin1(approveAction), QStringLiteral("Approve"), false, false},
        {QString::fromLatin1(rejectAction), QStringLiteral("Reject"), true, false},
        {QString::fromLatin1(openThreadAction), QStringLiteral("Open thread"), false, true},
    };
    return c;
}

platform::NotificationCategory threadOnlyCategory()
{
    platform::NotificationCategory c;
    c.identifier = QString::fromLatin1(threadOnlyIdentifier);
    c.actions = {{QString::fromLatin1(openThreadAction), QStringLiteral("Open thread"), false, true}};
    return c;
}

QList<platform::NotificationCategory> all()
{
    return {category(), threadOnlyCategory()};
}

} // namespace zelm::notifications::ApprovalCategory
